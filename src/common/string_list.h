#pragma once
// A list of text entries that is written to and read from text files by one
// rule, used for every file the system writes or reads:
// - writing: the file is created anew (an existing one replaced), held
//   exclusively while written, every entry followed by CR LF (the last one
//   too; an empty list gives 0 bytes), in the encoding of the list: the ANSI
//   code page unless the list was read from a file with a byte-order mark;
//   the ANSI code page gets no byte-order mark except UTF-8 (65001), which
//   starts with EF BB BF;
// - filling: Add keeps an entry's inner line breaks; SetText cuts at every
//   CR LF, lone CR and lone LF, adds no empty entry for a break at the very
//   end, and stops at the first NUL;
// - reading: a UTF-8, UTF-16LE or UTF-16BE byte-order mark (tested in that
//   order) selects that encoding and is skipped; anything else is ANSI.

#include <string>
#include <string_view>
#include <vector>

namespace torva {

enum class TextEncoding { kAnsi, kUtf8, kUtf16LE, kUtf16BE };

class StringList {
 public:
  void Clear() { entries_.clear(); }
  void Add(std::u16string entry) { entries_.push_back(std::move(entry)); }
  // Replaces the whole content with the lines of `text`.
  void SetText(std::u16string_view text);
  // The entries joined, each followed by CR LF.
  std::u16string Text() const;

  const std::vector<std::u16string>& entries() const { return entries_; }
  std::size_t Count() const { return entries_.size(); }

  TextEncoding encoding() const { return encoding_; }
  void set_encoding(TextEncoding encoding) { encoding_ = encoding; }

  // Replaces the content with the file's lines and takes its encoding.
  // Raises platform::FileError when the file cannot be read.
  void LoadFromFile(const std::u16string& file_name);
  // Raises platform::FileError when the file cannot be created or written.
  void SaveToFile(const std::u16string& file_name) const;
  // For a file read after the program is done: its name shows it only once
  // it is whole (FileSystem::PublishFile). The first never over an existing
  // file: false, and nothing written, when one of that name exists; the
  // second replaces one.
  bool SaveToNewFile(const std::u16string& file_name) const;
  void SaveWholeToFile(const std::u16string& file_name) const;

 private:
  std::vector<std::u16string> entries_;
  TextEncoding encoding_ = TextEncoding::kAnsi;
};

// The lines of a text by the cutting rule of SetText.
std::vector<std::u16string> SplitLines(std::u16string_view text);

// Bytes of a file in an encoding, byte-order mark included where the rule
// writes one, and the reverse with detection of the mark.
std::string EncodeText(const std::u16string& text, TextEncoding encoding);
std::u16string DecodeText(const std::string& bytes, TextEncoding* found);

}  // namespace torva
