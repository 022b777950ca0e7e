#pragma once
// The system's ANSI code page: how text becomes bytes in every text file that
// has no byte-order mark.

#include <string>

namespace torva::platform {

class CodePage {
 public:
  virtual ~CodePage() = default;

  // The code page number (1252, 65001, ...).
  virtual int Id() const = 0;

  // Text to bytes; a character the code page cannot hold becomes its best fit
  // (an accented letter loses its accent) or "?".
  virtual std::string Encode(const std::u16string& text) const = 0;

  // Bytes to text. For a single-byte code page every byte gives exactly one
  // character, and Encode gives the same byte back.
  virtual std::u16string Decode(const std::string& bytes) const = 0;
};

}  // namespace torva::platform
