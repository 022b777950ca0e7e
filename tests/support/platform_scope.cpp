#include "support/platform_scope.h"

namespace torva::test {

#ifdef _WIN32
PlatformScope::PlatformScope(int code_page_id) : code_page(static_cast<unsigned>(code_page_id)) {
#else
PlatformScope::PlatformScope(int code_page_id) : code_page(code_page_id) {
#endif
  services.files = &files;
  services.code_page = &code_page;
  services.clock = &clock;
  previous_ = platform::Install(services);
}

PlatformScope::~PlatformScope() { platform::Install(previous_); }

void PlatformScope::Apply() { platform::Install(services); }

}  // namespace torva::test
