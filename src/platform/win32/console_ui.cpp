/*
 * Answers the program's messages and questions on a text console. An OK message is only printed to
 * output_. A yes/no question is answered yes at once under assume_yes_; otherwise one line is read
 * from the device named by console_, as UTF-16 from a console or as UTF-8 from a file. IsYesAnswer
 * then judges the answer.
 */
#include "platform/win32/console_ui.h"

#include <windows.h>

#include "common/program_texts.h"
#include "common/unicode.h"
#include "platform/win32/console_batch_watch.h"
#include "platform/win32/console_output.h"

namespace torva::platform::win32 {
namespace {

const std::u16string kChoice = FromUtf8(texts::kConsoleChoice);
// An answer longer than this counts as No; the readers keep one character more, so an overlong
// answer is still seen as too long.
constexpr std::size_t kLongestAnswer = 64;

// A message's lines may be separated by lone CRs, which a console would
// print over each other.
std::u16string Printable(const std::u16string& text) {
  std::u16string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      // The CR of a CRLF is dropped, and a lone CR becomes LF: "a\rb\r\nc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == u'\n') continue;
      line += u'\n';
    } else {
      line += text[i];
    }
  }
  return line;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

HANDLE OpenShared(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One line from the console (UTF-16 whatever its code page); false when it
// ended without one.
bool ReadConsoleLine(HANDLE input, std::u16string* line) {
  wchar_t buffer[64];
  bool got_any = false;
  for (;;) {
    DWORD got = 0;
    // A failed or empty read ends the line; text read before it still counts as an answer.
    if (!ReadConsoleW(input, buffer, 64, &got, nullptr) || got == 0) return got_any;
    got_any = true;
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] == L'\n') return true;
      // Characters past the 65th are read but dropped: with 70 typed, 65 are kept and the answer
      // is judged too long.
      if (line->size() <= kLongestAnswer) *line += static_cast<char16_t>(buffer[i]);
    }
  }
}

// One line of UTF-8 from a file that stands in for the console.
bool ReadFileLine(HANDLE input, std::u16string* line) {
  std::string bytes;
  bool got_any = false;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
    got_any = true;
    if (c == '\n') break;
    // Up to 257 bytes are kept, room in UTF-8 for the longest answer plus one character; the rest
    // of the line is skipped.
    if (bytes.size() <= 4 * kLongestAnswer) bytes += c;
  }
  *line = FromUtf8(bytes);
  return got_any;
}

}  // namespace

bool IsYesAnswer(const std::u16string& answer) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  std::size_t begin = 0;
  std::size_t end = answer.size();
  while (begin < end && blank(answer[begin])) ++begin;
  while (end > begin && blank(answer[end - 1])) --end;
  std::u16string folded;
  for (std::size_t i = begin; i < end; ++i) {
    char16_t c = answer[i];
    if (c == u'í' || c == u'Í') c = u'i';
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    folded += c;
  }
  return folded == u"s" || folded == u"si" || folded == u"y" || folded == u"yes";
}

ConsoleUi::ConsoleUi(bool assume_yes, std::FILE* output, std::wstring console)
    : assume_yes_(assume_yes), output_(output), console_(std::move(console)) {}

MessageAnswer ConsoleUi::ShowMessage(MessageKind, const std::u16string& text, MessageButtons buttons) {
  const std::u16string message = Printable(text);
  if (buttons == MessageButtons::kOk) {
    WriteText(output_, message + u"\n");
    return MessageAnswer::kOk;
  }
  if (assume_yes_) {
    // The question is still written, with the assumed s as its answer, so the log shows what was
    // confirmed.
    WriteText(output_, message + kChoice + u"s\n");
    return MessageAnswer::kYes;
  }
  Handle input(OpenShared(console_.c_str()));
  if (!input.valid()) {
    // Without a console nobody answers: that is a no. The question still
    // goes to the log, so that it shows what was not confirmed.
    WriteText(output_, message + kChoice + u"\n");
    return MessageAnswer::kNo;
  }
  std::u16string answer;
  bool answered = false;
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console; a file given as the console takes the UTF-8 path
  // below.
  if (GetConsoleMode(input.get(), &mode)) {
    // The findings printed before it come first.
    FlushConsoleLines();
    std::fflush(output_);
    // The question goes straight to the console screen, not to output_, so it shows beside the
    // prompt even when output_ is redirected.
    Handle screen(OpenShared(L"CONOUT$"));
    const std::u16string question = message + kChoice;
    DWORD written = 0;
    if (screen.valid()) {
      WriteConsoleW(screen.get(), question.data(), static_cast<DWORD>(question.size()), &written, nullptr);
    }
    answered = ReadConsoleLine(input.get(), &answer);
    // With no answer the cursor still sits after the question; a line break keeps later output off
    // it.
    if (!answered && screen.valid()) WriteConsoleW(screen.get(), L"\n", 1, &written, nullptr);
  } else {
    WriteText(output_, message + kChoice);
    answered = ReadFileLine(input.get(), &answer);
  }
  if (!answered) return MessageAnswer::kClosed;
  return answer.size() <= kLongestAnswer && IsYesAnswer(answer) ? MessageAnswer::kYes
                                                                 : MessageAnswer::kNo;
}

bool ConsoleUi::RunSaveDialog(const SaveDialogOptions&, std::u16string*) { return false; }

std::unique_ptr<BatchWatch> ConsoleUi::CreateBatchWatch() { return std::make_unique<ConsoleBatchWatch>(); }

}  // namespace torva::platform::win32
