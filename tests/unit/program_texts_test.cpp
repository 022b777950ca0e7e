// The table of the program's texts, read as its source holds it, so that
// every entry is looked at, one added tomorrow too: each is Spanish, and its
// places are numbered from {1} without a gap.

#include "common/program_texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "support/english_words.h"

namespace torva {
namespace {

struct Entry {
  std::string name;
  std::string text;  // UTF-8, whatever the literal's kind
};

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void AppendUtf8(std::string& text, unsigned code) {
  text += ToUtf8(std::u16string(1, static_cast<char16_t>(code)));
}

// The literals of a C++ header, adjacent ones joined as the compiler joins
// them, each named by the identifier last seen before it. Knows what the
// table uses: plain, u and u8 literals, raw literals, the escapes \n \t \r
// \" \' \\ \xHH \uXXXX, and comments.
std::vector<Entry> ReadEntries(const std::string& source) {
  std::vector<Entry> entries;
  std::string name;
  bool open = false;  // a text is being joined
  std::size_t i = 0;
  const auto close = [&] { open = false; };
  while (i < source.size()) {
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i) + 2;
      continue;
    }
    const char c = source[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A literal: an optional prefix, R for a raw one, then the quote.
    std::size_t quote = std::string::npos;
    bool raw = false;
    if (i == 0 || !IsIdentifierChar(source[i - 1])) {
      for (const std::string prefix : {"u8R\"", "uR\"", "UR\"", "LR\"", "R\"", "u8\"", "u\"", "U\"", "L\"", "\""}) {
        if (source.compare(i, prefix.size(), prefix) == 0) {
          quote = i + prefix.size() - 1;
          raw = prefix.find('R') != std::string::npos;
          break;
        }
      }
    }
    if (quote != std::string::npos) {
      if (!open) entries.push_back({name, ""});
      open = true;
      std::string& text = entries.back().text;
      if (raw) {
        const std::size_t paren = source.find('(', quote + 1);
        const std::string end = ")" + source.substr(quote + 1, paren - quote - 1) + "\"";
        const std::size_t stop = source.find(end, paren);
        text += source.substr(paren + 1, stop - paren - 1);
        i = stop + end.size();
        continue;
      }
      for (i = quote + 1; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] != '\\') {
          text += source[i];
          continue;
        }
        const char e = source[++i];
        if (e == 'n') text += '\n';
        else if (e == 't') text += '\t';
        else if (e == 'r') text += '\r';
        else if (e == 'x' || e == 'u') {
          const std::size_t digits = e == 'u' ? 4 : 2;
          const unsigned code = static_cast<unsigned>(std::stoul(source.substr(i + 1, digits), nullptr, 16));
          if (e == 'u') {
            AppendUtf8(text, code);
          } else {
            text += static_cast<char>(code);
          }
          i += digits;
        } else {
          text += e;
        }
      }
      ++i;
      continue;
    }
    if (c == '\'') {
      i = source.find('\'', i + (source[i + 1] == '\\' ? 3 : 2)) + 1;
      close();
      continue;
    }
    if (IsIdentifierChar(c)) {
      std::size_t end = i;
      while (end < source.size() && IsIdentifierChar(source[end])) ++end;
      if (c < '0' || c > '9') name = source.substr(i, end - i);
      i = end;
      close();
      continue;
    }
    close();
    ++i;
  }
  return entries;
}

std::string TableSource() {
  std::ifstream file(TORVA_PROGRAM_TEXTS);
  std::stringstream source;
  source << file.rdbuf();
  return source.str();
}

std::vector<Entry> TableEntries() { return ReadEntries(TableSource()); }

const Entry* Find(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The reading agrees with the compiler's: texts of every kind read as
// the program has them.
TEST(ProgramTexts, EntriesReadAsTheCompilerHasThem) {
  const std::string source = TableSource();
  const std::vector<Entry> entries = ReadEntries(source);
  // One text for each constant the table declares.
  std::size_t declared = 0;
  for (std::size_t at = source.find("inline constexpr "); at != std::string::npos;
       at = source.find("inline constexpr ", at + 1)) {
    ++declared;
  }
  ASSERT_GT(declared, 150u);
  EXPECT_EQ(entries.size(), declared);
  const struct {
    const char* name;
    std::string text;
  } known[] = {
      {"kCannotCreateFile", texts::kCannotCreateFile},
      {"kUnknownOption", texts::kUnknownOption},
      {"kNotADatabaseName", texts::kNotADatabaseName},
      {"kUsageOptions", texts::kUsageOptions},
      {"kWindowsUsage", texts::kWindowsUsage},
      {"kRegistryBadEscape", texts::kRegistryBadEscape},
      {"kPreviewTableHeader", texts::kPreviewTableHeader},
      {"kRehearsalConfirmation", ToUtf8(texts::kRehearsalConfirmation)},
      {"kServiceNotInstalled", texts::kServiceNotInstalled},
  };
  for (const auto& k : known) {
    const Entry* entry = Find(entries, k.name);
    ASSERT_NE(entry, nullptr) << k.name;
    EXPECT_EQ(entry->text, k.text) << k.name;
  }
  std::set<std::string> names;
  for (const Entry& entry : entries) EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
}

TEST(ProgramTexts, EveryTextIsSpanish) {
  for (const Entry& entry : TableEntries()) {
    std::istringstream lines(entry.text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_THAT(test::EnglishWordsIn(line), testing::IsEmpty()) << entry.name << ": " << line;
    }
  }
}

// FillText fills {1} to {9}: a text that skips a number has a value that
// never shows.
TEST(ProgramTexts, PlacesAreNumberedFromOneWithoutAGap) {
  for (const Entry& entry : TableEntries()) {
    std::set<int> places;
    for (std::size_t at = entry.text.find('{'); at != std::string::npos; at = entry.text.find('{', at + 1)) {
      if (at + 2 < entry.text.size() && entry.text[at + 2] == '}' && entry.text[at + 1] >= '0' &&
          entry.text[at + 1] <= '9') {
        places.insert(entry.text[at + 1] - '0');
      }
    }
    if (places.empty()) continue;
    EXPECT_EQ(*places.begin(), 1) << entry.name;
    EXPECT_EQ(static_cast<std::size_t>(*places.rbegin()), places.size()) << entry.name;
  }
}

}  // namespace
}  // namespace torva
