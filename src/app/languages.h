#pragma once
// The interface languages of the suite's windows. No window carries
// translations, so the language never changes what a window shows.

#include <string>
#include <vector>

namespace torva {

inline constexpr char16_t kDispatcherPath[] = u"fmDataM.siLangDispatcher1";
inline constexpr char16_t kActiveLanguage[] = u"Español (Venezuela)";

// The eleven languages, in the suite's order.
const std::vector<std::u16string>& SuiteLanguages();

// The process-wide list of languages and the active one.
class LanguageDispatcher {
 public:
  std::vector<std::u16string> LangNames;
  std::u16string ActiveLanguage;
};

// A window's own language component, bound to the dispatcher by path.
struct FormLanguage {
  std::u16string LangDispatcher = kDispatcherPath;
  int NumOfLanguages = 11;
  std::vector<std::u16string> LangNames = SuiteLanguages();
  std::u16string Language = kActiveLanguage;
};

}  // namespace torva
