#pragma once
// Text on the standard streams of a Windows console program. On a console
// the text is written as UTF-16 (WriteConsoleW), which shows every Spanish
// letter whatever the console's code page; redirected to a file or a pipe it
// is written as UTF-8 bytes, the encoding of every other line the program
// prints.

#include <cstdio>
#include <string>

namespace torva::platform::win32 {

// Whether the stream is attached to a console (not redirected).
bool IsConsole(std::FILE* stream);

// Writes the text (UTF-16) to the stream as described above.
void WriteText(std::FILE* stream, const std::u16string& text);

// While it lives, the console (when the program has one) shows UTF-8 bytes
// as text, so that the lines the system prints through the C library with
// its UTF-8 texts read right; the console's own code page is put back at the
// end, for the commands that run after the program in the same window.
class Utf8ConsoleOutput {
 public:
  Utf8ConsoleOutput();
  ~Utf8ConsoleOutput();
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

 private:
  unsigned previous_ = 0;  // 0: nothing to put back
};

}  // namespace torva::platform::win32
