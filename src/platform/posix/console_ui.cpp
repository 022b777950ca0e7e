#include "platform/posix/console_ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/program_texts.h"
#include "common/unicode.h"
#include "platform/posix/console_batch_watch.h"

namespace torva::platform::posix {
namespace {

// The question is Spanish, so is the choice it offers. A question whose
// default is No says so the usual way; an empty answer is No for both.
constexpr const char* kChoice = texts::kConsoleChoice;
constexpr const char* kChoiceDefaultNo = texts::kConsoleChoiceDefaultNo;

// A longer line is no answer anyone typed: it is read whole but kept only
// so far as to tell that it was longer, and counts as no.
constexpr std::size_t kLongestAnswer = 64;

// A message's lines may be separated by lone CRs, which a terminal would
// print over each other.
std::string Printable(const std::u16string& text) {
  std::string line = ToUtf8(text);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') {
      if (i + 1 < line.size() && line[i + 1] == '\n') {
        line.erase(i, 1);
      } else {
        line[i] = '\n';
      }
    }
  }
  return line;
}

// "s", "si", "sí" (the question is Spanish) and "y", "yes", in any case and
// between blanks. The accented i is taken in UTF-8 and, from a terminal in a
// Latin-1 locale, as its single byte.
bool IsYes(std::string answer) {
  const std::size_t first = answer.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  answer = answer.substr(first, answer.find_last_not_of(" \t\r\n") - first + 1);
  std::string folded;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(answer[i]);
    if (c == 0xC3 && i + 1 < answer.size() &&
        (static_cast<unsigned char>(answer[i + 1]) == 0xAD || static_cast<unsigned char>(answer[i + 1]) == 0x8D)) {
      folded += 'i';  // í, Í in UTF-8
      ++i;
    } else if (c == 0xED || c == 0xCD) {
      folded += 'i';  // í, Í in Latin-1
    } else if (c >= 'A' && c <= 'Z') {
      folded += static_cast<char>(c - 'A' + 'a');
    } else {
      folded += static_cast<char>(c);
    }
  }
  return folded == "s" || folded == "si" || folded == "y" || folded == "yes";
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// Reads one line; false when the terminal ended (Ctrl+D on an empty line).
bool ReadLine(int fd, std::string* line) {
  bool got_any = false;
  char c = 0;
  for (;;) {
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got_any;
    got_any = true;
    if (c == '\n') return true;
    if (line->size() <= kLongestAnswer) *line += c;
  }
}

}  // namespace

ConsoleUi::ConsoleUi(bool assume_yes, std::FILE* output, std::string terminal)
    : assume_yes_(assume_yes), output_(output), terminal_(std::move(terminal)) {}

MessageAnswer ConsoleUi::ShowMessage(MessageKind, const std::u16string& text, MessageButtons buttons) {
  const std::string message = Printable(text);
  const char* choice = buttons == MessageButtons::kYesNoDefaultNo ? kChoiceDefaultNo : kChoice;
  if (buttons == MessageButtons::kOk) {
    std::fprintf(output_, "%s\n", message.c_str());
    std::fflush(output_);
    return MessageAnswer::kOk;
  }
  if (assume_yes_) {
    std::fprintf(output_, "%s%ss\n", message.c_str(), choice);
    std::fflush(output_);
    return MessageAnswer::kYes;
  }
  // What was printed before must come before the question.
  std::fflush(output_);
  const int fd = open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Without a terminal nobody answers: that is a no. The question still
    // goes to the log, so that it shows what was not confirmed.
    std::fprintf(output_, "%s%s\n", message.c_str(), choice);
    std::fflush(output_);
    return MessageAnswer::kNo;
  }
  WriteAll(fd, message + choice);
  std::string answer;
  const bool answered = ReadLine(fd, &answer);
  if (!answered) WriteAll(fd, "\n");  // the next line starts on its own
  close(fd);
  if (!answered) return MessageAnswer::kClosed;
  return answer.size() <= kLongestAnswer && IsYes(answer) ? MessageAnswer::kYes : MessageAnswer::kNo;
}

bool ConsoleUi::RunSaveDialog(const SaveDialogOptions&, std::u16string*) { return false; }

std::unique_ptr<BatchWatch> ConsoleUi::CreateBatchWatch() {
  return std::make_unique<ConsoleBatchWatch>(output_, fileno(output_));
}

void ConsoleUi::Detail(const std::string& text) {
  std::fprintf(output_, "%s\n", text.c_str());
  std::fflush(output_);
}

}  // namespace torva::platform::posix
