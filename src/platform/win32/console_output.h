#pragma once
// Text on the standard streams of a Windows console program. On a console
// every line is written as UTF-16 (WriteConsoleW), which shows every Spanish
// letter whatever the console's code page; redirected to a file or a pipe it
// is written as UTF-8 bytes, the encoding of every other line the program
// prints.

#include <cstdio>
#include <string>

namespace torva::platform::win32 {

// Whether the stream shows on a console (not redirected), directly or
// through the ConsoleLines relay.
bool IsConsole(std::FILE* stream);

// Writes the text (UTF-16) to the stream as described above.
void WriteText(std::FILE* stream, const std::u16string& text);

// Waits until every line written so far to standard output and errors is on
// the console: what is written to the console directly afterwards (the
// confirmation's question) comes after them.
void FlushConsoleLines();

// While it lives, the bytes that anything in the process writes through the
// C library to a standard output or error that is a console (the system's
// own lines are UTF-8) go through one pipe to a thread that writes them to
// the console with WriteConsoleW, in the order they were written; the
// streams are unbuffered there, so each line shows when it is written. At
// the end every line is written and the console given back to the streams.
class ConsoleLines {
 public:
  ConsoleLines();
  ~ConsoleLines();
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;
};

}  // namespace torva::platform::win32
