#pragma once
// The system's ANSI code page, converted by Windows itself, so that files
// are written exactly as the suite's other programs write them.

#include "platform/code_page.h"

namespace torva::platform::win32 {

class Win32CodePage : public CodePage {
 public:
  // The code page Windows reports as the ANSI code page (GetACP).
  Win32CodePage();
  // A given code page (1252, 65001, ...), for tests and tools.
  explicit Win32CodePage(unsigned id);

  int Id() const override { return static_cast<int>(id_); }
  // The system's default conversion: best fit, else the default character.
  std::string Encode(const std::u16string& text) const override;
  std::u16string Decode(const std::string& bytes) const override;

 private:
  unsigned id_;
};

}  // namespace torva::platform::win32
