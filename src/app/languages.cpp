/*
 * Supplies the suite's eleven language names, in order, as one shared list that data modules and
 * window language components copy.
 */
#include "app/languages.h"

namespace torva {

const std::vector<std::u16string>& SuiteLanguages() {
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for the whole run.
  static const std::vector<std::u16string> languages = {
      u"Español (Venezuela)", u"Español (Ecuador)", u"Español (Colombia)",
      u"Español (Costa Rica)", u"Español (Honduras)", u"Español (Panamá)",
      u"Español (Perú)", u"Español (República Dominicana)", u"English",
      u"Papiamento", u"Neerlandés",
  };
  return languages;
}

}  // namespace torva
