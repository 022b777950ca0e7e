#pragma once
// The splash window's logic: the suite's module name, version and rights
// line over the maker's logo, shown while the program connects.

#include <cstdint>
#include <string>

#include "app/languages.h"
#include "platform/forms.h"

namespace torva {

inline constexpr char16_t kRightsLine[] = u"© Sistemas Torva ";
inline constexpr char16_t kMakerName[] = u"Sistemas Torva, C.A.";

// The four numbers joined by ".", in decimal.
std::u16string VersionText(std::int32_t major, std::int32_t minor, std::int32_t release, std::int32_t build);

class TfmPicInit {
 public:
  // Binds the show handler and runs FormCreate.
  explicit TfmPicInit(platform::SplashFormView& view);

  void FormCreate();
  void FormShow();

  platform::SplashFormView& view() { return view_; }
  const FormLanguage& siLang1() const { return language_; }

 private:
  std::u16string RightsLine() const;

  platform::SplashFormView& view_;
  FormLanguage language_;
};

}  // namespace torva
