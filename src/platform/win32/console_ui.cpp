#include "platform/win32/console_ui.h"

#include <io.h>
#include <windows.h>

#include "common/unicode.h"
#include "platform/win32/console_output.h"

namespace torva::platform::win32 {
namespace {

// A message's lines may be separated by lone CRs, which a console would
// print over each other.
std::u16string Printable(const std::u16string& text) {
  std::u16string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') continue;
      line += u'\n';
    } else {
      line += text[i];
    }
  }
  return line;
}

void DropLineBreak(std::u16string* line) {
  while (!line->empty() && (line->back() == u'\n' || line->back() == u'\r')) line->pop_back();
}

}  // namespace

ConsoleUi::ConsoleUi(bool assume_yes, std::FILE* input, std::FILE* output)
    : assume_yes_(assume_yes),
      input_(input),
      output_(output),
      input_is_console_(input != nullptr && IsConsole(input)) {}

MessageAnswer ConsoleUi::ShowMessage(MessageKind, const std::u16string& text, MessageButtons buttons) {
  if (buttons == MessageButtons::kOk) {
    WriteText(output_, Printable(text) + u"\n");
    return MessageAnswer::kOk;
  }
  if (assume_yes_) {
    WriteText(output_, Printable(text) + u" (y/n): y\n");
    return MessageAnswer::kYes;
  }
  WriteText(output_, Printable(text) + u" (y/n): ");
  // Without a console nobody answers: that is a no.
  if (!input_is_console_ || input_ == nullptr) {
    WriteText(output_, u"\n");
    return MessageAnswer::kNo;
  }
  std::u16string answer;
  if (!ReadAnswer(&answer)) return MessageAnswer::kClosed;
  return answer == u"y" || answer == u"Y" ? MessageAnswer::kYes : MessageAnswer::kNo;
}

bool ConsoleUi::ReadAnswer(std::u16string* answer) {
  answer->clear();
  if (IsConsole(input_)) {
    // The console gives UTF-16 whatever its code page.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input_)));
    wchar_t buffer[64];
    for (;;) {
      DWORD got = 0;
      if (!ReadConsoleW(handle, buffer, 64, &got, nullptr) || got == 0) return !answer->empty();
      answer->append(reinterpret_cast<const char16_t*>(buffer), got);
      if (answer->back() == u'\n') break;
    }
  } else {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, input_) == nullptr) return false;
    *answer = FromUtf8(buffer);
  }
  DropLineBreak(answer);
  return true;
}

bool ConsoleUi::RunSaveDialog(const SaveDialogOptions&, std::u16string*) { return false; }

}  // namespace torva::platform::win32
