#include "app/splash.h"

#include <string>

#include "common/date_format.h"
#include "common/interface_texts.h"
#include "common/unicode.h"
#include "platform/platform.h"

namespace torva {

std::u16string VersionText(std::int32_t major, std::int32_t minor, std::int32_t release, std::int32_t build) {
  return FromUtf8(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
                  std::to_string(build));
}

TfmPicInit::TfmPicInit(platform::SplashFormView& view) : view_(view) {
  view_.OnShow([this] { FormShow(); });
  FormCreate();
}

std::u16string TfmPicInit::RightsLine() const {
  return kRightsLine + FormatDateTime(u"yyyy", platform::LocalClock().Now());
}

void TfmPicInit::FormCreate() {
  view_.SetImage1Visible(true);
  view_.SetCopyright(RightsLine());
}

void TfmPicInit::FormShow() {
  // The suite's version, whatever the program file's own resource says.
  view_.SetVersion(VersionText(9, 0, 3, 6));
  view_.SetCopyright(RightsLine());
  view_.SetNameModulo(kModuloAdministrativoText);
}

}  // namespace torva
