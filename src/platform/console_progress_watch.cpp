#include "platform/console_progress_watch.h"

#include <algorithm>
#include <cstdlib>

#include "common/program_texts.h"
#include "common/unicode.h"

namespace torva::platform {

void ConsoleProgressWatch::EndProcess(int exit_code) { std::_Exit(exit_code); }

void ConsoleProgressWatch::ShowUntilEnded() {
  if (!on_terminal_) {
    while (!WaitForChange(Clock::time_point::max(), 0)) {
    }
    return;
  }
  std::chrono::seconds shown{0};
  unsigned drawn = 0;
  bool notice_said = false;
  ShowLine(ShownLine({}, shown));
  for (;;) {
    const Clock::time_point next = Start() + shown + std::chrono::seconds(1);
    if (WaitForChange(next, drawn)) break;
    const Reading latest = Latest();
    if (latest.count != drawn) {
      drawn = latest.count;
      if (!latest.progress.notice.empty() && !notice_said) {
        // On a line of its own, once: the progress line goes on below it.
        ShowLine(latest.progress.notice);
        std::lock_guard lock(drawing_);
        Write(u"\n");
        line_width_ = 0;
        notice_said = true;
      }
      ShowLine(ShownLine(latest.progress, Elapsed()));
    }
    if (Clock::now() >= next) {
      shown = Elapsed();
      // The server's line carries its own time; only the time alone moves on.
      if (latest.progress.line.empty()) ShowLine(ShownLine({}, shown));
    }
  }
  std::lock_guard lock(drawing_);
  if (line_width_ > 0) {
    // Blanks over the line, so that what follows starts on a clean one.
    // Built in place: a literal prepended to a temporary string makes GCC 12
    // at -O3 see an overlapping copy that is not there (-Wrestrict).
    std::u16string blank = u"\r";
    blank.append(line_width_, u' ');
    blank += u'\r';
    Write(blank);
    line_width_ = 0;
  }
}

void ConsoleProgressWatch::ShowLine(const std::u16string& line) {
  std::lock_guard lock(drawing_);
  // A shorter line than the last one blanks what would be left of it.
  std::u16string text = u"\r";
  text += line;
  if (line.size() < line_width_) {
    text.append(line_width_ - line.size(), u' ');
    text += u'\r';
    text += line;
  }
  line_width_ = std::max(line.size(), line_width_);
  Write(text);
}

void ConsoleProgressWatch::GiveUp(int signal_number) {
  {
    std::lock_guard lock(drawing_);
    std::u16string said = on_terminal_ && line_width_ > 0 ? u"\n" : u"";
    said += FromUtf8(texts::kConnectionClosed);
    said += u'\n';
    Write(said);
  }
  EndProcess(128 + signal_number);
  std::_Exit(128 + signal_number);  // not reached: EndProcess does not return
}

}  // namespace torva::platform
