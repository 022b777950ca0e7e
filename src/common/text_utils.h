#pragma once
// Small text and folder routines for the command line and the configuration.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace torva {

// The text without the spaces (U+0020 only) at both ends.
std::u16string TrimSpaces(std::u16string_view text);

// Piece number `index` (from 1) of `text` cut at `separator`, without its
// surrounding spaces; empty when there is no such piece.
std::u16string GetToken(std::u16string_view text, int index, char16_t separator);

// The drive letter of the current folder in capitals ('\' for a network
// folder). Never fails.
char16_t GetCurrentDrive();

// A folder name made usable: a blank name becomes the root of the current
// drive, a trailing backslash is added, and a name whose first letter is not
// A-Z (either case) gets the current drive in front.
std::u16string NormalizeFolder(std::u16string text);

// The text with a-z turned into A-Z and every other character unchanged.
std::u16string UpperAscii(std::u16string text);

// Whether two names are the same without regard to the case of A-Z, as the
// server compares the suite's table and column names.
bool SameText(std::u16string_view a, std::u16string_view b);

// A whole number as the server writes one (an optional sign, then digits
// only); nothing for any other text or one beyond 64 bits.
std::optional<std::int64_t> ParseInteger(std::u16string_view text);

// A text of the program's table (common/program_texts.h) with its numbered
// places {1} to {9} filled by `values` in order ({1} is the first). A value
// is put in as it is, never read for places of its own; a place without a
// value, and any other brace, stays as it is.
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values);
std::u16string FillText(std::u16string_view pattern, std::initializer_list<std::u16string_view> values);

}  // namespace torva
