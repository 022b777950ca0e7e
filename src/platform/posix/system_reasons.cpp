#include "platform/posix/system_reasons.h"

#include <libintl.h>

#include <clocale>

namespace torva::platform::posix {

void UseUsersLanguageForSystemReasons() {
  std::setlocale(LC_MESSAGES, "");
  // "libc" is the C library's message domain. A domain without a codeset of
  // its own is converted to LC_CTYPE's, which stays ASCII here: "Operaci?n
  // no permitida". In UTF-8 it also matches the Spanish around it under any
  // locale, a Latin-1 one included.
  bind_textdomain_codeset("libc", "UTF-8");
}

}  // namespace torva::platform::posix
