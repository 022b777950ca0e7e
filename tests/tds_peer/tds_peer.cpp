/*
 * Implements a TDS server on a loopback port for tests. It answers PRELOGIN, LOGIN7, SQL batches,
 * RPC calls, transaction manager requests and ATTENTION with token streams cut into packets. An
 * acceptor thread gives each connection a Session thread, which reads whole messages and decides
 * each batch in RecordBatch, under one mutex, from the rules a test set (fail, delay, hold, drop,
 * canned rows). Other statements run through the ServerModel, which can block a session on a lock
 * until its eventfd is written. Every change of records or rules notifies the condition variable
 * used by the WaitFor methods.
 */
#include "tds_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "common/unicode.h"
#include "tds_peer_server.h"
#include "tds_peer_sql.h"

namespace torva::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Packet types a client sends.
constexpr std::uint8_t kSqlBatch = 0x01;
constexpr std::uint8_t kRpc = 0x03;
constexpr std::uint8_t kAttention = 0x06;
constexpr std::uint8_t kTransactionManager = 0x0E;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPrelogin = 0x12;
// Every answer of a server is a tabular result.
constexpr std::uint8_t kTabularResult = 0x04;

// Packet status bits.
constexpr std::uint8_t kEndOfMessage = 0x01;
constexpr std::uint8_t kIgnoreMessage = 0x02;

// Every packet starts with 8 header bytes: type, status, big-endian total length, SPID, packet id
// and a zero byte, as Read and Send handle them.
constexpr std::size_t kHeaderSize = 8;

// Tokens.
constexpr std::uint8_t kReturnStatusToken = 0x79;
constexpr std::uint8_t kColMetadataToken = 0x81;
constexpr std::uint8_t kErrorToken = 0xAA;
constexpr std::uint8_t kInfoToken = 0xAB;
constexpr std::uint8_t kLoginAckToken = 0xAD;
constexpr std::uint8_t kRowToken = 0xD1;
constexpr std::uint8_t kEnvChangeToken = 0xE3;
constexpr std::uint8_t kDoneToken = 0xFD;
constexpr std::uint8_t kDoneProcToken = 0xFE;

// DONE status bits.
constexpr std::uint16_t kDoneFinal = 0x0000;
constexpr std::uint16_t kDoneMore = 0x0001;
constexpr std::uint16_t kDoneError = 0x0002;
constexpr std::uint16_t kDoneCount = 0x0010;
constexpr std::uint16_t kDoneAttention = 0x0020;

// DONE CurCmd values, as a server reports them.
constexpr std::uint16_t kCmdSelect = 0x00C1;
constexpr std::uint16_t kCmdInsert = 0x00C3;

// ENVCHANGE types.
constexpr std::uint8_t kEnvDatabase = 1;
constexpr std::uint8_t kEnvLanguage = 2;
constexpr std::uint8_t kEnvPacketSize = 4;
constexpr std::uint8_t kEnvCollation = 7;
constexpr std::uint8_t kEnvBeginTransaction = 8;
constexpr std::uint8_t kEnvCommitTransaction = 9;
constexpr std::uint8_t kEnvRollbackTransaction = 10;

// Transaction manager request types.
constexpr std::uint16_t kTmBegin = 5;
constexpr std::uint16_t kTmCommit = 7;
constexpr std::uint16_t kTmRollback = 8;

// SQL_Latin1_General_CP1_CI_AS (LCID 0x0409, sort order 52): the collation
// most servers are installed with.
constexpr std::uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

constexpr std::uint8_t kNVarChar = 0xE7;
// The most characters a plain NVARCHAR column holds; its declared length in bytes is twice that,
// 8000.
constexpr std::size_t kNVarCharMaxChars = 4000;
// The maximum length that makes an NVARCHAR column NVARCHAR(MAX), whose
// values travel as partially length-prefixed (PLP) chunks.
constexpr std::uint16_t kMaxLength = 0xFFFF;
// Each PLP chunk carries at most this many characters.
constexpr std::size_t kPlpChunkChars = 4000;
constexpr std::uint32_t kPlpTerminator = 0;
// Sent as the total length of a NULL value in an NVARCHAR(MAX) column.
constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;

// Used until LOGIN7 negotiates a size, and when the client asks for 0.
constexpr std::uint32_t kDefaultPacketSize = 4096;

// Named as the server in every ERROR and INFO token, and set as the model's server name when the
// peer starts.
const std::u16string kServerName = u"TDSPEER";

// Thrown for a request that cannot be read; Session::Run catches it and ends the connection.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// TDS 7.2 introduced ALL_HEADERS in requests and 8-byte row counts in DONE.
bool Tds72Plus(std::uint32_t version) { return (version >> 24) >= 0x72; }

// Little-endian writer for token streams.
class Writer {
 public:
  void U8(std::uint8_t v) { data_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v & 0xFF));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  // Built from two U16 calls, low half first, so every multi-byte value here goes out
  // little-endian.
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v & 0xFFFF));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  // Big-endian, for packet headers, PRELOGIN offsets and lengths, and the LOGINACK versions.
  void U16Be(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v & 0xFF));
  }
  void U32Be(std::uint32_t v) {
    U16Be(static_cast<std::uint16_t>(v >> 16));
    U16Be(static_cast<std::uint16_t>(v & 0xFFFF));
  }
  void Raw(const std::uint8_t* bytes, std::size_t size) {
    data_.insert(data_.end(), bytes, bytes + size);
  }
  void Raw(const Bytes& bytes) { Raw(bytes.data(), bytes.size()); }
  void Text(std::u16string_view text) {
    for (char16_t c : text) U16(static_cast<std::uint16_t>(c));
  }
  // B_VARCHAR: a length byte in characters, then UTF-16LE.
  void BVarChar(std::u16string_view text) {
    if (text.size() > 0xFF) throw std::invalid_argument("B_VARCHAR too long");
    U8(static_cast<std::uint8_t>(text.size()));
    Text(text);
  }
  // US_VARCHAR: a 16-bit length in characters, then UTF-16LE.
  void UsVarChar(std::u16string_view text) {
    if (text.size() > 0xFFFF) throw std::invalid_argument("US_VARCHAR too long");
    U16(static_cast<std::uint16_t>(text.size()));
    Text(text);
  }
  // The callers here pass the 5-byte collation, the 8-byte transaction descriptor, or nothing.
  void BVarByte(const std::uint8_t* bytes, std::size_t size) {
    U8(static_cast<std::uint8_t>(size));
    Raw(bytes, size);
  }
  std::size_t size() const { return data_.size(); }
  // Writes v at position at, for lengths known only once a token is built.
  void PatchU16(std::size_t at, std::uint16_t v) {
    data_[at] = static_cast<std::uint8_t>(v & 0xFF);
    data_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  const Bytes& data() const { return data_; }
  Bytes Take() { return std::move(data_); }

 private:
  Bytes data_;
};

// Bounds-checked little-endian reader; a short message is a protocol error.
class Reader {
 public:
  // Keeps a reference to data, which must outlive the reader.
  explicit Reader(const Bytes& data, std::size_t offset = 0)
      : data_(data), pos_(offset) {}
  std::size_t remaining() const {
    // A position past the end, possible only through the offset given to the constructor, reads as
    // nothing left rather than wrapping.
    return pos_ <= data_.size() ? data_.size() - pos_ : 0;
  }
  std::size_t position() const { return pos_; }
  void Skip(std::size_t n) {
    Need(n);
    pos_ += n;
  }
  std::uint8_t U8() {
    Need(1);
    return data_[pos_++];
  }
  std::uint16_t U16() {
    Need(2);
    auto v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t low = U16();
    std::uint32_t high = U16();
    // Two little-endian halves, so the bytes 01 02 03 04 give 0x04030201.
    return low | (high << 16);
  }
  std::u16string Text(std::size_t chars) {
    // The full byte count is checked first, so a short text throws before any character is copied.
    Need(chars * 2);
    std::u16string text(chars, u'\0');
    for (std::size_t i = 0; i < chars; ++i) {
      text[i] = static_cast<char16_t>(data_[pos_ + 2 * i] |
                                      (data_[pos_ + 2 * i + 1] << 8));
    }
    pos_ += chars * 2;
    return text;
  }

 private:
  void Need(std::size_t n) const {
    // Compares n with the bytes left instead of adding n to pos_, and also rejects a position
    // already past the end.
    if (pos_ > data_.size() || data_.size() - pos_ < n) {
      throw ProtocolError("message shorter than its fields");
    }
  }
  const Bytes& data_;
  std::size_t pos_;
};

// An offset past the end gives an empty text; an odd byte count drops the last byte.
std::u16string DecodeUtf16(const Bytes& data, std::size_t offset) {
  if (offset > data.size()) return {};
  Reader reader(data, offset);
  return reader.Text(reader.remaining() / 2);
}

// The LOGIN7 password travels with each byte's nibbles swapped and then
// XORed with 0xA5; undo both in reverse order.
std::u16string DecodePassword(const Bytes& data, std::size_t offset,
                              std::size_t chars) {
  // Checked before the copy, so an offset and length pointing beyond the payload throw instead of
  // reading past it.
  if (offset > data.size() || data.size() - offset < chars * 2) {
    throw ProtocolError("password outside LOGIN7");
  }
  Bytes clear(data.begin() + static_cast<std::ptrdiff_t>(offset),
              data.begin() + static_cast<std::ptrdiff_t>(offset + chars * 2));
  for (auto& b : clear) {
    // Worked example: a byte 0xB3 gives 0xB3 ^ 0xA5 = 0x16, and swapping its nibbles gives 0x61.
    auto x = static_cast<std::uint8_t>(b ^ 0xA5);
    b = static_cast<std::uint8_t>(((x << 4) | (x >> 4)) & 0xFF);
  }
  return DecodeUtf16(clear, 0);
}

// Reads the fixed part of LOGIN7 in order, then each variable field as an offset from the start of
// the payload and a count of characters; each field() call takes the next four bytes of the offset
// table, so the calls must keep its order.
LoginRecord ParseLogin7(const Bytes& payload) {
  Reader fixed(payload);
  LoginRecord login;
  fixed.Skip(4);  // total length
  login.tds_version = fixed.U32();
  fixed.Skip(4 + 4);  // packet size, client version
  login.client_pid = fixed.U32();
  fixed.Skip(4);  // connection id
  fixed.Skip(1);              // OptionFlags1
  // The byte after OptionFlags1; its top bit marks integrated security.
  login.integrated_security = (fixed.U8() & 0x80) != 0;
  fixed.Skip(1 + 1 + 4 + 4);  // TypeFlags, OptionFlags3, time zone, LCID

  auto field = [&](bool password = false) {
    std::size_t offset = fixed.U16();
    std::size_t chars = fixed.U16();
    if (password) return DecodePassword(payload, offset, chars);
    Reader text(payload, offset);
    return text.Text(chars);
  };
  login.host_name = field();
  login.user = field();
  login.password = field(true);
  login.app_name = field();
  login.server_name = field();
  fixed.Skip(4);  // extension
  field();        // client interface name
  field();        // language
  login.database = field();
  return login;
}

// The packet size sits at byte 8, after the total length and the TDS version; 0 means the default,
// and any other value is clamped to 512..32767, so 100000 becomes 32767.
std::uint32_t RequestedPacketSize(const Bytes& payload) {
  Reader reader(payload, 8);
  std::uint32_t size = reader.U32();
  if (size == 0) return kDefaultPacketSize;
  return std::clamp<std::uint32_t>(size, 512, 32767);
}

// Skips the ALL_HEADERS block that TDS 7.2+ puts before SQL text, RPC and
// transaction manager requests; returns where the request proper starts.
std::size_t SkipAllHeaders(const Bytes& payload, std::uint32_t version) {
  // Before TDS 7.2 there is no ALL_HEADERS, and the request starts at byte 0.
  if (!Tds72Plus(version)) return 0;
  Reader reader(payload);
  std::uint32_t total = reader.U32();
  // The total counts its own four bytes, so below 4 or beyond the payload cannot be right; the
  // total is also the offset of the request proper.
  if (total < 4 || total > payload.size()) {
    throw ProtocolError("ALL_HEADERS length out of range");
  }
  return total;
}

// ---- Tokens ----------------------------------------------------------------

void EnvChangeText(Writer& w, std::uint8_t type, std::u16string_view new_value,
                   std::u16string_view old_value) {
  w.U8(kEnvChangeToken);
  // The length counts the type byte, then each B_VARCHAR's length byte plus two bytes per
  // character: us_english with an empty old value gives 1 + 1 + 20 + 1 + 0 = 23.
  w.U16(static_cast<std::uint16_t>(1 + 1 + 2 * new_value.size() + 1 +
                                   2 * old_value.size()));
  w.U8(type);
  w.BVarChar(new_value);
  w.BVarChar(old_value);
}

void EnvChangeBytes(Writer& w, std::uint8_t type, const std::uint8_t* new_value,
                    std::size_t new_size, const std::uint8_t* old_value,
                    std::size_t old_size) {
  w.U8(kEnvChangeToken);
  w.U16(static_cast<std::uint16_t>(1 + 1 + new_size + 1 + old_size));
  w.U8(type);
  w.BVarByte(new_value, new_size);
  w.BVarByte(old_value, old_size);
}

void Message(Writer& w, std::uint8_t token, std::int32_t number,
             std::uint8_t severity, std::u16string_view text,
             std::uint32_t version) {
  bool wide_line = Tds72Plus(version);
  // Number (4), state, class, the text's 2-byte length and text, the server name and the procedure
  // name each with a length byte (the empty procedure adds only that byte), then a line number of
  // 4 bytes from TDS 7.2 or 2 before.
  std::size_t length = 4 + 1 + 1 + 2 + 2 * text.size() + 1 +
                       2 * kServerName.size() + 1 + (wide_line ? 4 : 2);
  w.U8(token);
  w.U16(static_cast<std::uint16_t>(length));
  w.U32(static_cast<std::uint32_t>(number));
  w.U8(1);  // state
  w.U8(severity);
  w.UsVarChar(text);
  w.BVarChar(kServerName);
  w.BVarChar(u"");  // procedure
  if (wide_line) {
    w.U32(1);
  } else {
    w.U16(1);
  }
}

void Done(Writer& w, std::uint8_t token, std::uint16_t status,
          std::uint16_t command, std::uint64_t count, std::uint32_t version) {
  w.U8(token);
  w.U16(status);
  w.U16(command);
  // The row count is 8 bytes from TDS 7.2 and 4 before; DoneSize depends on the same widths.
  if (Tds72Plus(version)) {
    w.U64(count);
  } else {
    w.U32(static_cast<std::uint32_t>(count));
  }
}

void LoginAck(Writer& w, std::uint32_t version) {
  const std::u16string program = u"TdsPeer";
  w.U8(kLoginAckToken);
  // Interface byte, 4-byte version, the program name as B_VARCHAR and a 4-byte program version.
  w.U16(static_cast<std::uint16_t>(1 + 4 + 1 + 2 * program.size() + 4));
  w.U8(1);  // interface: T-SQL
  // Unlike LOGIN7, LOGINACK carries the version most significant byte first.
  w.U32Be(version);
  w.BVarChar(program);
  w.U32Be(0x0F0007D0);  // program version 15.0.2000
}

using Rows = std::vector<std::vector<std::optional<std::u16string>>>;

// A canned result: every batch containing needle answers with these columns and rows.
struct RowsRule {
  std::u16string needle;
  std::vector<std::u16string> columns;
  Rows rows;
  // Per column: whether it is NVARCHAR(MAX).
  std::vector<bool> max_columns;
};

// A column holding a value longer than 4000 characters is NVARCHAR(MAX).
std::vector<bool> MaxColumns(std::size_t columns, const Rows& rows) {
  std::vector<bool> max_columns(columns, false);
  for (const auto& row : rows) {
    for (std::size_t column = 0; column < row.size(); ++column) {
      // Only non-null values count: one value of 4001 characters in any row makes its whole column
      // NVARCHAR(MAX).
      if (row[column] && row[column]->size() > kNVarCharMaxChars) max_columns[column] = true;
    }
  }
  return max_columns;
}

// A value of an NVARCHAR(MAX) column: its total length in bytes, then the
// text in chunks, each with its length, and an empty chunk to end.
void PlpText(Writer& w, std::u16string_view value) {
  // Total length in bytes, then the chunks: 9000 characters go out as 4000, 4000 and 1000, each
  // after its byte length, then the zero terminator; an empty value sends only length 0 and the
  // terminator.
  w.U64(value.size() * 2);
  for (std::size_t at = 0; at < value.size(); at += kPlpChunkChars) {
    std::u16string_view chunk = value.substr(at, kPlpChunkChars);
    w.U32(static_cast<std::uint32_t>(chunk.size() * 2));
    w.Text(chunk);
  }
  w.U32(kPlpTerminator);
}

// One result set; `more` when another result of the same batch follows.
// A result's COLMETADATA and ROW tokens, without the DONE that ends it.
void ResultHeaderAndRows(Writer& w, const RowsRule& result, std::uint32_t version) {
  const bool has_max = std::find(result.max_columns.begin(), result.max_columns.end(),
                                 true) != result.max_columns.end();
  // The check comes before anything is written, so a throw leaves w as it was.
  if (has_max && !Tds72Plus(version)) {
    throw ProtocolError("NVARCHAR(MAX) needs TDS 7.2 or later");
  }
  w.U8(kColMetadataToken);
  w.U16(static_cast<std::uint16_t>(result.columns.size()));
  for (std::size_t column = 0; column < result.columns.size(); ++column) {
    // The user type is 4 bytes from TDS 7.2 and 2 before.
    if (Tds72Plus(version)) {
      w.U32(0);  // user type
    } else {
      w.U16(0);
    }
    w.U16(0x0001);  // nullable
    w.U8(kNVarChar);
    // A MAX column declares 0xFFFF; every other column declares 8000 bytes.
    w.U16(result.max_columns[column] ? kMaxLength
                                     : static_cast<std::uint16_t>(kNVarCharMaxChars * 2));
    w.Raw(kCollation, sizeof kCollation);
    w.BVarChar(result.columns[column]);
  }
  for (const auto& row : result.rows) {
    w.U8(kRowToken);
    // Each row is expected to have one value per column, as max_columns is read at the same
    // position.
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (!row[column]) {
        // NULL: the largest length, in the width of the column's length.
        if (result.max_columns[column]) {
          w.U64(kPlpNull);
        } else {
          w.U16(kMaxLength);
        }
      } else if (result.max_columns[column]) {
        PlpText(w, *row[column]);
      } else {
        // The length is in bytes, so 3 characters give 6.
        w.U16(static_cast<std::uint16_t>(row[column]->size() * 2));
        w.Text(*row[column]);
      }
    }
  }
}

// Every result reports its row count with SELECT as command; MORE is set whenever the caller says
// another result follows.
void ResultSet(Writer& w, const RowsRule& result, std::uint32_t version, bool more) {
  ResultHeaderAndRows(w, result, version);
  Done(w, kDoneToken, static_cast<std::uint16_t>(kDoneCount | (more ? kDoneMore : 0)), kCmdSelect,
       result.rows.size(), version);
}

// ---- Transaction statements in batch text ---------------------------------

char16_t AsciiUpper(char16_t c) {
  // Only a to z change, which is enough for the ASCII keywords compared here.
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Anything above 0x7F counts as part of a word, so identifiers in other scripts stay whole and
// never match a keyword.
bool IsWordChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         (c >= u'0' && c <= u'9') || c == u'_' || c == u'@' || c == u'#' ||
         c == u'$' || c > 0x7F;
}

// The words of a batch, leaving out string literals, quoted identifiers and
// comments, so that 'ROLLBACK' in a literal or a column named [Commit] is not
// taken for a statement. The words are views into the text: a batch of
// thousands of words is read without an allocation per word.
std::vector<std::u16string_view> Words(std::u16string_view text) {
  std::vector<std::u16string_view> words;
  std::size_t i = 0;
  // Moves i past the next `end`, or to the end of the text when there is none, so an unclosed
  // comment takes up the rest of the batch.
  auto skip_to = [&](std::u16string_view end) {
    std::size_t at = text.find(end, i);
    i = at == std::u16string_view::npos ? text.size() : at + end.size();
  };
  while (i < text.size()) {
    char16_t c = text[i];
    // Double quotes and brackets are skipped like literals, since they quote identifiers.
    if (c == u'\'' || c == u'"' || c == u'[') {
      char16_t close = c == u'[' ? u']' : c;
      ++i;
      // A doubled closing character stands for itself inside the quotes.
      while (i < text.size()) {
        if (text[i] == close) {
          // In 'it''s' the doubled quote is stepped over, and the scan stays inside the literal.
          if (i + 1 < text.size() && text[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else if (text.substr(i, 2) == u"--") {
      // A line comment ends after its newline, or at the end of the text.
      skip_to(u"\n");
    } else if (text.substr(i, 2) == u"/*") {
      i += 2;
      skip_to(u"*/");
    } else if (IsWordChar(c)) {
      const std::size_t start = i;
      while (i < text.size() && IsWordChar(text[i])) ++i;
      // A view into text, so the text must outlive the returned words.
      words.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return words;
}

// `upper` is written in capitals; T-SQL keywords are not case-sensitive.
bool IsKeyword(std::u16string_view word, std::u16string_view upper) {
  // The lengths must match, so BEGIN matches begin and Begin but not BEGINS.
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(),
                    [](char16_t a, char16_t b) { return AsciiUpper(a) == b; });
}

std::vector<TransactionEvent> TransactionStatements(std::u16string_view text) {
  std::vector<TransactionEvent> events;
  const auto words = Words(text);
  auto word = [&](std::size_t at) -> std::u16string_view {
    // A position past the last word gives an empty word, which matches no keyword.
    return at < words.size() ? words[at] : u"";
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (IsKeyword(words[i], u"BEGIN")) {
      // BEGIN DISTRIBUTED TRAN also counts as a begin; a BEGIN not followed by TRAN or
      // TRANSACTION, as of a BEGIN ... END block, adds nothing.
      std::size_t next = IsKeyword(word(i + 1), u"DISTRIBUTED") ? i + 2 : i + 1;
      if (IsKeyword(word(next), u"TRAN") || IsKeyword(word(next), u"TRANSACTION")) {
        events.push_back(TransactionEvent::kBegin);
      }
    } else if (IsKeyword(words[i], u"COMMIT")) {
      // COMMIT and ROLLBACK count wherever they stand as words, with or without TRAN after them.
      events.push_back(TransactionEvent::kCommit);
    } else if (IsKeyword(words[i], u"ROLLBACK")) {
      events.push_back(TransactionEvent::kRollback);
    } else if (IsKeyword(words[i], u"SET") && IsKeyword(word(i + 1), u"IMPLICIT_TRANSACTIONS") &&
               IsKeyword(word(i + 2), u"ON")) {
      // SET IMPLICIT_TRANSACTIONS ON is taken as a begin.
      events.push_back(TransactionEvent::kBegin);
    }
  }
  return events;
}

bool Contains(std::u16string_view text, std::u16string_view needle) {
  return text.find(needle) != std::u16string_view::npos;
}

// A rows rule found in a batch, and where.
struct MatchedRows {
  // The half-open range [start, end) of the needle's first place in the batch.
  std::size_t start, end;
  std::shared_ptr<const RowsRule> rule;
};

// The result sets of a batch: every rule whose needle it contains, in the
// order the needles first appear in it, as the statements of a batch answer
// in their order. Rules are taken in the order they were set, and one whose
// needle overlaps the place of a rule already taken is left out: the first
// rule set for a statement answers it.
std::vector<MatchedRows> MatchingResults(
    std::u16string_view text, const std::vector<std::shared_ptr<const RowsRule>>& rules) {
  std::vector<MatchedRows> taken;
  for (const auto& rule : rules) {
    // Only the first place of each needle in the batch counts.
    const std::size_t start = text.find(rule->needle);
    if (start == std::u16string_view::npos) continue;
    const std::size_t end = start + rule->needle.size();
    const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const MatchedRows& other) {
      // Half-open ranges: needles at [0,5) and [5,9) only touch and both are taken.
      return start < other.end && other.start < end;
    });
    if (!overlaps) taken.push_back({start, end, rule});
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const MatchedRows& a, const MatchedRows& b) { return a.start < b.start; });
  return taken;
}

// Without VIEW SERVER STATE a login sees only its own session's request in
// sys.dm_exec_requests, and the rows a test sets there are another's.
void HideOtherSessionsRequests(std::vector<MatchedRows>& results) {
  // Each matching rule is replaced by a copy without rows, so the rule the test set keeps its rows
  // for later batches.
  for (MatchedRows& matched : results) {
    if (!Contains(matched.rule->needle, u"dm_exec_requests")) continue;
    auto hidden = std::make_shared<RowsRule>(*matched.rule);
    hidden->rows.clear();
    matched.rule = std::move(hidden);
  }
}

// Fails only the statements of a batch whose text contains needle, not the whole batch.
struct StatementFailRule {
  std::u16string needle;
  ServerError error;
  // A query that fails once it has sent its columns (and these rows): the
  // error comes within its result. No columns: an error alone.
  std::vector<std::u16string> columns = {};
  std::vector<std::vector<std::u16string>> rows = {};
};

// What the peer does with one batch, decided when it arrives.
struct BatchAction {
  // kAnswer runs the statements; kDrop closes the connection without an answer; kFail and
  // kFailLate answer with errors and run nothing.
  enum class Kind { kAnswer, kDrop, kFail, kFailLate };
  Kind kind = Kind::kAnswer;
  std::chrono::milliseconds delay{0};
  // Not answered before the test releases it.
  bool held = false;
  std::vector<ServerError> errors;
  // Each error gets a result of its own, after a first result that reports one row inserted.
  bool one_result_each = false;
  // The rows rules found in it, in the order of their needles.
  std::vector<MatchedRows> results;
  // The batch's own BEGIN, COMMIT and ROLLBACK statements, in order.
  std::vector<TransactionEvent> statements;
  // The rules on single statements, as they were when it arrived.
  std::vector<StatementFailRule> statement_failures;
  // Statements whose text contains one of these are marked doomed for the model.
  std::vector<std::u16string> doom_needles;
};

struct FailRule {
  std::u16string needle;
  std::vector<ServerError> errors;
  bool one_result_each = false;
};

}  // namespace

// ---- The peer ---------------------------------------------------------------

class TdsPeer::Impl {
 public:
  Impl();
  ~Impl();

  std::uint16_t port() const { return port_; }

  // Behaviour, guarded by mutex.
  bool silent = false;
  bool refuse_logins = false;
  // Logins still let in before every later one is refused; -1: no limit.
  int logins_before_refusal = -1;
  // Checked in order; the first rule whose needle the batch contains decides its errors.
  std::vector<FailRule> fail_rules;
  // Consulted only when no rule of fail_rules matched.
  std::vector<FailRule> late_fail_rules;
  // The delay of every batch; the first matching delay rule replaces it.
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::u16string, std::chrono::milliseconds>> delay_rules;
  // A batch containing any of these waits for ReleaseHeldBatches before it is answered.
  std::vector<std::u16string> hold_needles;
  // Counts the releases of held batches: a held batch goes on once it
  // changed since the batch arrived.
  std::uint64_t hold_releases = 0;
  bool ignore_attentions = false;
  std::vector<std::u16string> drop_needles;
  // shared_ptr, so a batch keeps the rules it matched even if ClearBehaviour empties this list
  // while the batch is still being answered.
  std::vector<std::shared_ptr<const RowsRule>> rows_rules;
  std::vector<StatementFailRule> statement_failures;
  std::vector<std::u16string> doom_needles;

  // The server's state, its settings and the commit fates, guarded by mutex.
  ServerModel model;
  // The wake-up descriptors of the sessions waiting for a lock.
  std::vector<int> waiters;
  // Sessions blocked on a lock, as WaitForWaitingSessions counts them; a held batch joins waiters
  // but not this count.
  int waiting = 0;

  // Records, guarded by mutex.
  std::vector<LoginRecord> logins;
  // Every batch text in arrival order; RPC calls appear as RPC: and the procedure name.
  std::vector<std::u16string> batches;
  std::vector<TransactionEvent> transactions;
  // For each batch or request that committed, the number of batches recorded at that moment.
  std::vector<std::size_t> commit_positions;
  int accepted = 0;
  int open = 0;
  int attentions = 0;

  mutable std::mutex mutex;
  // Notified after each Record and Model, so WaitFor predicates look again after every change.
  mutable std::condition_variable changed;

  // Records the batch and decides, under one lock, what to answer.
  BatchAction RecordBatch(std::u16string text);
  // Runs change under the mutex and notifies only after releasing it, so a woken WaitFor can take
  // the lock at once.
  template <typename Change>
  void Record(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  // A change of the server's state; the sessions waiting for a lock are
  // woken when it released one, to look again.
  template <typename Change>
  void Model(Change change) {
    {
      std::lock_guard lock(mutex);
      // The release count is compared before and after, so only a change that freed a lock writes
      // to the eventfds.
      const std::uint64_t releases = model.releases();
      change();
      if (model.releases() != releases) {
        for (int fd : waiters) {
          const std::uint64_t one = 1;
          // Adds 1 to each waiter's eventfd counter, which makes it readable for that session's
          // poll.
          [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
        }
      }
    }
    changed.notify_all();
  }

  template <typename Predicate>
  bool WaitFor(std::chrono::milliseconds limit, Predicate holds) const {
    std::unique_lock lock(mutex);
    // The predicate is read under the mutex; the result is false if it still fails when limit has
    // passed.
    return changed.wait_for(lock, limit, holds);
  }

  // Readable once the peer is stopping; every wait polls it with its socket.
  int stop_fd() const { return stop_pipe_[0]; }
  bool stopping() const { return stopping_.load(); }

 private:
  class Session;
  struct Connection {
    int fd = -1;  // guarded by connections_mutex_; -1 once closed
    std::thread thread;
    // Set by Serve as its last step, so ReapFinished only joins threads that are done.
    std::atomic<bool> finished{false};
  };

  void AcceptLoop();
  void Serve(Connection* connection, std::uint16_t spid);
  void ReapFinished();

  int listen_fd_ = -1;
  // Written once, by the destructor; the read end is polled alongside every socket.
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
};

// One client connection: reads requests and answers them in order.
class TdsPeer::Impl::Session {
 public:
  // The eventfd is non-blocking, so draining it with read returns at once when nothing was
  // written.
  Session(TdsPeer::Impl& peer, int fd, std::uint16_t spid)
      : peer_(peer), fd_(fd), spid_(spid), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw std::runtime_error("TdsPeer: eventfd failed");
  }
  ~Session() { ::close(wake_fd_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Set when the connection ended at a commit that settles later.
  std::optional<std::chrono::milliseconds> settle_delay() const { return settle_delay_; }

  void Run() {
    try {
      Request request;
      while (Next(request)) {
        // A handler returns false to hang up: after a refused login, a dropped batch, a failed
        // send or a request of a kind not spoken.
        if (!Handle(request)) break;
      }
    } catch (const ProtocolError&) {
      // A request we cannot read: end the connection, as a server would.
    } catch (const std::invalid_argument&) {
    }
  }

 private:
  // One whole message: the payloads of its packets joined, and the type from its packet headers.
  struct Request {
    std::uint8_t type = 0;
    Bytes payload;
  };
  enum class Wait { kReadable, kTimeout, kStop };

  bool Handle(Request& request) {
    bool silent = false;
    // Read under the lock for each request, so StaySilent also affects requests already on the
    // way; a silent peer reads them but never answers.
    peer_.Record([&] { silent = peer_.silent; });
    if (silent) return true;
    switch (request.type) {
      case kPrelogin:
        return Send(Prelogin());
      case kLogin7:
        return Login(request.payload);
      case kSqlBatch:
        return Batch(request.payload);
      case kRpc:
        return Rpc(request.payload);
      case kTransactionManager:
        return TransactionManager(request.payload);
      case kAttention:
        return Attention();
      default:
        return false;  // nothing we speak (SSPI, bulk load): hang up
    }
  }

  // ---- Requests ----

  Bytes Prelogin() {
    // VERSION, ENCRYPTION, INSTOPT and MARS, then the terminator. Answering
    // ENCRYPT_NOT_SUP keeps the whole session in clear text, so the peer
    // never needs TLS.
    const std::uint8_t version[6] = {0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00};
    struct Option {
      std::uint8_t token;
      Bytes value;
    };
    const Option options[] = {{0x00, Bytes(version, version + 6)},
                              {0x01, Bytes{0x02}},
                              {0x02, Bytes{0x00}},
                              {0x04, Bytes{0x00}}};
    Writer w;
    // Offsets count from the start of the payload: 4 entries of 5 bytes and the 0xFF terminator
    // make 21, where the VERSION value begins, and each later value follows the one before.
    std::size_t offset = std::size(options) * 5 + 1;
    for (const auto& option : options) {
      w.U8(option.token);
      // PRELOGIN offsets and lengths are big-endian.
      w.U16Be(static_cast<std::uint16_t>(offset));
      w.U16Be(static_cast<std::uint16_t>(option.value.size()));
      offset += option.value.size();
    }
    w.U8(0xFF);
    for (const auto& option : options) w.Raw(option.value);
    return w.Take();
  }

  bool Login(const Bytes& payload) {
    LoginRecord login = ParseLogin7(payload);
    version_ = login.tds_version;
    bool refuse = false;
    peer_.Record([&] {
      // logins_before_refusal counts down and 0 refuses every later login: after
      // RefuseLoginsAfter(2) two logins get in and the third is refused; -1 is never counted down.
      refuse = peer_.refuse_logins || peer_.logins_before_refusal == 0;
      if (peer_.logins_before_refusal > 0) --peer_.logins_before_refusal;
      // A refused login is recorded too.
      peer_.logins.push_back(login);
    });

    Writer w;
    if (refuse) {
      Message(w, kErrorToken, 18456, 14,
              u"Login failed for user '" + login.user + u"'.", version_);
      Done(w, kDoneToken, kDoneError, 0, 0, version_);
      Send(w.Take());
      return false;  // a server closes the connection after a failed login
    }

    // A login naming no database lands in master.
    std::u16string database = login.database.empty() ? u"master" : login.database;
    EnvChangeText(w, kEnvDatabase, database, u"master");
    Message(w, kInfoToken, 5701, 0,
            u"Changed database context to '" + database + u"'.", version_);
    // The collation goes out as new value with an empty old value.
    EnvChangeBytes(w, kEnvCollation, kCollation, sizeof kCollation, nullptr, 0);
    EnvChangeText(w, kEnvLanguage, u"us_english", u"");
    Message(w, kInfoToken, 5703, 0, u"Changed language setting to us_english.",
            version_);
    LoginAck(w, version_);
    // The negotiated size is echoed as both new and old value.
    std::uint32_t packet_size = RequestedPacketSize(payload);
    std::u16string size_text = FromUtf8(std::to_string(packet_size));
    EnvChangeText(w, kEnvPacketSize, size_text, size_text);
    Done(w, kDoneToken, kDoneFinal, 0, 0, version_);
    // The model opens the session before the answer is sent.
    peer_.Model([&] { peer_.model.OpenSession(spid_, login); });
    if (!Send(w.Take())) return false;
    // packet_size_ changes only after the answer went out, so the login answer itself uses the
    // default packet size.
    packet_size_ = packet_size;
    return true;
  }

  bool Batch(const Bytes& payload) {
    // The batch text begins after ALL_HEADERS and is taken as UTF-16LE.
    std::u16string text = DecodeUtf16(payload, SkipAllHeaders(payload, version_));
    // Recorded and decided before any hold or delay, so a test sees the batch while it waits.
    BatchAction action = peer_.RecordBatch(text);
    if (action.kind == BatchAction::Kind::kDrop) return false;

    // A hold comes before the delay; an ATTENTION during either is answered with only the
    // attention DONE.
    if (action.held) {
      bool attention = false;
      if (!Hold(attention)) return false;
      if (attention) return Attention();
    }
    if (action.delay.count() > 0) {
      bool attention = false;
      if (!Delay(action.delay, attention)) return false;
      if (attention) return Attention();
    }

    Writer w;
    switch (action.kind) {
      case BatchAction::Kind::kFail:
        // With one_result_each a DONE reporting one row inserted comes first, then each error is
        // followed by its own DONE with ERROR and MORE, except the last; the final DONE with ERROR
        // closes the answer.
        if (action.one_result_each) {
          Done(w, kDoneToken, kDoneMore | kDoneCount, kCmdInsert, 1, version_);
        }
        for (std::size_t i = 0; i < action.errors.size(); ++i) {
          const ServerError& error = action.errors[i];
          Message(w, kErrorToken, error.number, 16, error.message, version_);
          const bool last = i + 1 == action.errors.size();
          if (action.one_result_each && !last) {
            Done(w, kDoneToken, kDoneError | kDoneMore, kCmdInsert, 0, version_);
          }
        }
        Done(w, kDoneToken, kDoneError, 0, 0, version_);
        return Send(w.Take());
      case BatchAction::Kind::kFailLate:
        // Only the first error is sent; FailAfterFirstResult sets exactly one.
        Done(w, kDoneToken, kDoneMore | kDoneCount, kCmdInsert, 1, version_);
        Message(w, kErrorToken, action.errors.front().number, 16,
                action.errors.front().message, version_);
        Done(w, kDoneToken, kDoneError, 0, 0, version_);
        return Send(w.Take());
      case BatchAction::Kind::kAnswer:
      // A kDrop batch has already returned above.
      case BatchAction::Kind::kDrop:
        break;
    }
    return RunStatements(text, action);
  }

  // Runs the statements of a batch in order, each answered by the rule that
  // matches it or by the model, and sends the answer.
  bool RunStatements(std::u16string_view text, const BatchAction& action) {
    // Read under the lock: which user tables the server holds decides what
    // the model reads.
    std::vector<sql::Statement> statements;
    peer_.Record([&] {
      statements = sql::Parse(text, [&](const sql::Source& source) {
        return peer_.model.HoldsTable(spid_, source);
      });
    });
    const std::size_t count = statements.size();
    // Half-open ranges, as in MatchingResults.
    auto overlaps = [](const sql::Statement& st, std::size_t start, std::size_t end) {
      return st.start < end && start < st.end;
    };
    // An empty needle matches no statement, although find would find an empty text anywhere.
    auto inside = [&](const sql::Statement& st, std::u16string_view needle) {
      return !needle.empty() &&
             text.substr(st.start, st.end - st.start).find(needle) != std::u16string_view::npos;
    };
    // A rows rule answers after the last statement its needle overlaps, in
    // their place; one in no statement answers where its needle stands.
    std::vector<bool> covered(count, false);
    // after[k] holds the rules that answer right after statement k-1; after[0] answers before the
    // first statement.
    std::vector<std::vector<const RowsRule*>> after(count + 1);
    for (const MatchedRows& match : action.results) {
      std::size_t slot = 0;
      bool any = false;
      for (std::size_t k = 0; k < count; ++k) {
        // The last statement a needle overlaps decides its slot: a needle over statements 1 and 2,
        // counting from 0, answers in slot 3.
        if (overlaps(statements[k], match.start, match.end)) {
          covered[k] = true;
          slot = k + 1;
          any = true;
        }
      }
      // A needle outside every statement answers after all statements that end before it starts.
      if (!any) {
        while (slot < count && statements[slot].end <= match.start) ++slot;
      }
      after[slot].push_back(match.rule.get());
    }
    std::vector<const StatementFailRule*> failed(count, nullptr);
    std::vector<bool> doomed(count, false);
    for (std::size_t k = 0; k < count; ++k) {
      for (const StatementFailRule& rule : action.statement_failures) {
        // The first failure rule whose needle lies inside the statement wins.
        if (inside(statements[k], rule.needle)) {
          failed[k] = &rule;
          break;
        }
      }
      for (const std::u16string& needle : action.doom_needles) {
        if (inside(statements[k], needle)) doomed[k] = true;
      }
    }

    std::vector<bool> unchecked(count);
    for (std::size_t k = 0; k < count; ++k) unchecked[k] = covered[k] || failed[k];
    std::optional<sql::SqlError> compile_error;
    peer_.Model([&] { compile_error = peer_.model.Compile(spid_, statements, unchecked); });
    Writer w;
    if (compile_error) {
      // Nothing of the batch runs.
      Message(w, kErrorToken, compile_error->number, compile_error->severity,
              compile_error->message, version_);
      Done(w, kDoneToken, kDoneError, 0, 0, version_);
      return Send(w.Take());
    }

    std::optional<std::size_t> last_done;
    // Writes a slot's rule results and keeps the offset of the last DONE, so that DONE can lose
    // its MORE bit if nothing follows it.
    auto rules = [&](std::size_t slot) {
      for (const RowsRule* rule : after[slot]) {
        ResultSet(w, *rule, version_, true);
        last_done = w.size() - DoneSize();
      }
    };
    rules(0);
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<ModelAnswer> answers;
      if (failed[k]) {
        sql::SqlError error{failed[k]->error.number, 16, failed[k]->error.message};
        ModelAnswer answer;
        // With columns the statement sends its header and rows before the error; without, only the
        // error.
        answer.kind = failed[k]->columns.empty() ? ModelAnswer::Kind::kError : ModelAnswer::Kind::kHeaderThenError;
        answer.error = error;
        answer.columns = failed[k]->columns;
        for (const auto& row : failed[k]->rows) answer.rows.emplace_back(row.begin(), row.end());
        answers.push_back(std::move(answer));
        // A failed statement never reaches Execute; only its doom goes to the model.
        if (doomed[k]) peer_.Model([&] { peer_.model.Doom(spid_); });
      } else {
        Attempt attempt;
        // A covered statement still runs in the model, but WriteAnswers keeps only its transaction
        // news and errors.
        attempt.covered = covered[k];
        // Repeats while the model reports the statement blocked on a lock, and attempt tells the
        // model why it is asked again.
        for (;;) {
          Step step;
          peer_.Model([&] {
            step = peer_.model.Execute(spid_, statements[k], attempt, doomed[k], answers);
            if (step.kind == Step::Kind::kBlocked) {
              // Registered under the same lock as Execute, so a release that comes right after
              // still writes to this session's eventfd.
              peer_.waiters.push_back(wake_fd_);
              ++peer_.waiting;
            }
          });
          if (step.kind == Step::Kind::kDrop) return false;
          if (step.kind == Step::Kind::kSettle) {
            settle_delay_ = step.settle_delay;
            return false;
          }
          if (step.kind != Step::Kind::kBlocked) break;
          switch (WaitForRelease(attempt.deadline)) {
            case Woken::kReleased:
              attempt.waited = true;
              continue;
            case Woken::kTimeout:
              attempt.timed_out = true;
              continue;
            case Woken::kAttention:
              // The batch ends here: what it answered so far, then the
              // acknowledgement of the attention.
              WriteAnswers(w, answers, covered[k], last_done);
              Done(w, kDoneToken, kDoneAttention, 0, 0, version_);
              peer_.Record([&] { ++peer_.attentions; });
              return Send(w.Take());
            case Woken::kEnded:
              return false;
          }
        }
      }
      WriteAnswers(w, answers, covered[k], last_done);
      // A statement that failed (a lock waited for in vain) gives no rows,
      // not even a rule's.
      const bool failed_here = std::any_of(answers.begin(), answers.end(), [](const ModelAnswer& answer) {
        return answer.kind == ModelAnswer::Kind::kError;
      });
      // A covered statement that failed sends none of its rules' results.
      if (!(covered[k] && failed_here)) rules(k + 1);
    }

    // The batch's transaction statements are recorded after all its statements ran, before the
    // answer is sent.
    Transactions(action.statements);
    // Only when the last DONE written ends the buffer does it end the answer; offset + 1 is the
    // low byte of its status, where MORE lives.
    if (last_done && *last_done + DoneSize() == w.size()) {
      // The last result ends the answer: its DONE loses the MORE bit.
      Bytes bytes = w.Take();
      bytes[*last_done + 1] = static_cast<std::uint8_t>(bytes[*last_done + 1] & ~kDoneMore);
      return Send(bytes);
    }
    // Otherwise a final DONE without MORE closes the answer.
    Done(w, kDoneToken, kDoneFinal, 0, 0, version_);
    return Send(w.Take());
  }

  // Token, status, command and a row count of 8 bytes from TDS 7.2, else 4: 13 or 9 bytes.
  std::size_t DoneSize() const { return 1 + 2 + 2 + (Tds72Plus(version_) ? 8 : 4); }

  // A statement's answers as tokens; a statement a rule answers keeps only
  // the news of its transaction and its errors.
  void WriteAnswers(Writer& w, const std::vector<ModelAnswer>& answers, bool covered,
                    std::optional<std::size_t>& last_done) {
    for (const ModelAnswer& answer : answers) {
      switch (answer.kind) {
        case ModelAnswer::Kind::kBegin:
        case ModelAnswer::Kind::kCommit:
        case ModelAnswer::Kind::kRollback:
          // Transaction news goes out even for a covered statement.
          TransactionToken(w, answer.kind);
          continue;
        default:
          break;
      }
      if (covered && answer.kind != ModelAnswer::Kind::kError && answer.kind != ModelAnswer::Kind::kHeaderThenError) {
        continue;
      }
      switch (answer.kind) {
        case ModelAnswer::Kind::kHeaderThenError: {
          // The needle is empty; the rule only carries columns and rows into ResultHeaderAndRows.
          RowsRule header{u"", answer.columns, answer.rows, MaxColumns(answer.columns.size(), answer.rows)};
          ResultHeaderAndRows(w, header, version_);
          Message(w, kErrorToken, answer.error.number, answer.error.severity, answer.error.message, version_);
          // DONE with ERROR and MORE, since the batch's answer goes on.
          Done(w, kDoneToken, kDoneError | kDoneMore, 0, 0, version_);
          last_done = w.size() - DoneSize();
          break;
        }
        case ModelAnswer::Kind::kRows: {
          RowsRule result{u"", answer.columns, answer.rows,
                          MaxColumns(answer.columns.size(), answer.rows)};
          ResultSet(w, result, version_, true);
          last_done = w.size() - DoneSize();
          break;
        }
        case ModelAnswer::Kind::kError:
          Message(w, kErrorToken, answer.error.number, answer.error.severity, answer.error.message,
                  version_);
          Done(w, kDoneToken, kDoneError | kDoneMore, 0, 0, version_);
          last_done = w.size() - DoneSize();
          break;
        case ModelAnswer::Kind::kInfo:
          Message(w, kInfoToken, answer.error.number, answer.error.severity, answer.error.message,
                  version_);
          // An INFO message has no DONE of its own.
          break;
        default:
          break;
      }
    }
  }

  enum class Woken { kReleased, kTimeout, kAttention, kEnded };

  // Waits, registered as a waiter, until the server releases something,
  // the deadline passes, an ATTENTION arrives or the connection ends; any
  // other request is kept for later.
  Woken WaitForRelease(std::optional<Clock::time_point> deadline) {
    // The result when the loop ends because the peer stops, poll fails or the connection ends.
    Woken woken = Woken::kEnded;
    for (;;) {
      int timeout = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
          woken = Woken::kTimeout;
          break;
        }
        // A single poll waits at most 60 seconds, and the deadline is checked again after it.
        timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      }
      if (peer_.stopping()) break;
      pollfd fds[3] = {{fd_, POLLIN, 0}, {peer_.stop_fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 3, timeout);
      // An interrupted poll is simply repeated.
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      // Stopping is checked before a release, so a stopping peer ends the wait as kEnded.
      if (fds[1].revents != 0) break;
      if (fds[2].revents != 0) {
        woken = Woken::kReleased;
        break;
      }
      if (fds[0].revents != 0) {
        Request request;
        // A request arriving meanwhile is read whole and kept in pending_, to be handled after the
        // batch.
        if (!Read(request)) break;
        if (request.type == kAttention) {
          woken = Woken::kAttention;
          break;
        }
        pending_.push_back(std::move(request));
      }
    }
    // Reading resets the eventfd counter, so a wake-up taken here does not end the next wait at
    // once.
    std::uint64_t drained = 0;
    [[maybe_unused]] auto got = ::read(wake_fd_, &drained, sizeof drained);
    // Every way out of the loop ends here, so waiting falls by one for each registration
    // RunStatements made.
    peer_.Model([&] {
      auto& waiters = peer_.waiters;
      auto mine = std::find(waiters.begin(), waiters.end(), wake_fd_);
      if (mine != waiters.end()) waiters.erase(mine);
      --peer_.waiting;
    });
    return woken;
  }

  bool Rpc(const Bytes& payload) {
    Reader reader(payload, SkipAllHeaders(payload, version_));
    // A length of 0xFFFF means a well-known procedure given by number instead of by name.
    std::uint16_t length = reader.U16();
    std::u16string name;
    if (length == 0xFFFF) {
      name = ProcedureName(reader.U16());
    } else {
      name = reader.Text(length);
    }
    // Only the name is recorded; parameters are not read, and every call answers return status 0.
    peer_.RecordBatch(u"RPC:" + name);
    Writer w;
    w.U8(kReturnStatusToken);
    w.U32(0);
    Done(w, kDoneProcToken, kDoneFinal, 0, 0, version_);
    return Send(w.Take());
  }

  bool TransactionManager(const Bytes& payload) {
    Reader reader(payload, SkipAllHeaders(payload, version_));
    std::uint16_t type = reader.U16();
    std::vector<TransactionEvent> events;
    bool new_transaction = false;
    if (type == kTmBegin) {
      events.push_back(TransactionEvent::kBegin);
    } else if (type == kTmCommit || type == kTmRollback) {
      events.push_back(type == kTmCommit ? TransactionEvent::kCommit
                                         : TransactionEvent::kRollback);
      // The name of the transaction, then flags whose first bit asks for a
      // new transaction straight after this one ends.
      std::size_t name_chars = reader.remaining() > 0 ? reader.U8() : 0;
      // A missing name byte counts as an empty name; Skip throws if the name runs past the
      // payload.
      reader.Skip(name_chars * 2);
      if (reader.remaining() > 0 && (reader.U8() & 0x01) != 0) {
        new_transaction = true;
        events.push_back(TransactionEvent::kBegin);
      }
    }
    std::vector<ModelAnswer> answers;
    Step step;
    peer_.Model([&] {
      if (!events.empty()) {
        const TmRequest request = type == kTmBegin    ? TmRequest::kBegin
                                  : type == kTmCommit ? TmRequest::kCommit
                                                      : TmRequest::kRollback;
        step = peer_.model.TransactionManager(spid_, request, new_transaction, answers);
      }
      // The events and commit position are recorded only when the model completed the request.
      if (step.kind != Step::Kind::kDone) return;
      peer_.transactions.insert(peer_.transactions.end(), events.begin(), events.end());
      // The commit position is the number of batches recorded so far.
      if (type == kTmCommit) peer_.commit_positions.push_back(peer_.batches.size());
    });
    // The delay is kept for Serve, which settles the commit after the connection closed.
    if (step.kind == Step::Kind::kSettle) settle_delay_ = step.settle_delay;
    if (step.kind != Step::Kind::kDone) return false;
    Writer w;
    std::optional<std::size_t> last_done;
    WriteAnswers(w, answers, false, last_done);
    const bool failed = std::any_of(answers.begin(), answers.end(), [](const ModelAnswer& a) {
      return a.kind == ModelAnswer::Kind::kError;
    });
    // The final DONE carries ERROR when any answer of the model was an error.
    Done(w, kDoneToken, failed ? kDoneError : kDoneFinal, 0, 0, version_);
    return Send(w.Take());
  }

  bool Attention() {
    peer_.Record([&] { ++peer_.attentions; });
    Writer w;
    Done(w, kDoneToken, kDoneAttention, 0, 0, version_);
    return Send(w.Take());
  }

  // ---- Helpers ----

  // Records the batch's transaction statements as they take effect.
  void Transactions(const std::vector<TransactionEvent>& events) {
    if (events.empty()) return;
    peer_.Record([&] {
      peer_.transactions.insert(peer_.transactions.end(), events.begin(), events.end());
      // One commit position per batch, however many COMMITs it holds.
      if (std::find(events.begin(), events.end(), TransactionEvent::kCommit) != events.end()) {
        peer_.commit_positions.push_back(peer_.batches.size());
      }
    });
  }

  // From TDS 7.2 the client keeps the server's transaction descriptor and
  // sends it back with every request, so a transaction that begins or ends
  // must be announced with its ENVCHANGE.
  void TransactionToken(Writer& w, ModelAnswer::Kind kind) {
    // Before TDS 7.2 no ENVCHANGE goes out for transactions.
    if (!Tds72Plus(version_)) return;
    if (kind == ModelAnswer::Kind::kBegin) {
      // Each begin takes this session's next descriptor, so the first one is 1.
      ++descriptor_;
      Bytes now = Descriptor();
      EnvChangeBytes(w, kEnvBeginTransaction, now.data(), now.size(), nullptr, 0);
      return;
    }
    // Commit and rollback send the current descriptor as old value, with no new value.
    Bytes old = Descriptor();
    EnvChangeBytes(w,
                   kind == ModelAnswer::Kind::kCommit ? kEnvCommitTransaction
                                                      : kEnvRollbackTransaction,
                   nullptr, 0, old.data(), old.size());
  }

  Bytes Descriptor() const {
    Writer w;
    // The SPID fills the high 32 bits and the counter the low ones, written little-endian: SPID 51
    // in its third transaction gives 0x0000003300000003.
    w.U64((static_cast<std::uint64_t>(spid_) << 32) | descriptor_);
    return w.Take();
  }

  static std::u16string ProcedureName(std::uint16_t id) {
    static const char16_t* const kNames[] = {
        u"",
        u"sp_cursor",
        u"sp_cursoropen",
        u"sp_cursorprepare",
        u"sp_cursorexecute",
        u"sp_cursorprepexec",
        u"sp_cursorunprepare",
        u"sp_cursorfetch",
        u"sp_cursoroption",
        u"sp_cursorclose",
        u"sp_executesql",
        u"sp_prepare",
        u"sp_execute",
        u"sp_prepexec",
        u"sp_prepexecrpc",
        u"sp_unprepare"};
    // Id 0 and ids past the table come back as # and the number, as #42.
    if (id > 0 && id < std::size(kNames)) return kNames[id];
    return u"#" + FromUtf8(std::to_string(id));
  }

  // Waits for delay, watching the socket: an ATTENTION ends the wait with
  // attention set; any other request is kept for later. Returns false if the
  // connection ended or the peer is stopping.
  bool Delay(std::chrono::milliseconds delay, bool& attention) {
    auto deadline = Clock::now() + delay;
    for (;;) {
      Wait wait = WaitReadable(deadline);
      if (wait == Wait::kTimeout) return true;
      if (wait == Wait::kStop) return false;
      Request request;
      if (!Read(request)) return false;
      // An ignored ATTENTION is counted and dropped: neither acted on nor kept.
      if (request.type == kAttention && !IgnoredAttention()) {
        attention = true;
        return true;
      }
      if (request.type != kAttention) pending_.push_back(std::move(request));
    }
  }

  // An ATTENTION the peer does not act on (a server that ignores cancels):
  // counted, and the batch goes on. False when the peer acts on it.
  bool IgnoredAttention() {
    bool ignored = false;
    peer_.Record([&] {
      ignored = peer_.ignore_attentions;
      // Only an ignored ATTENTION is counted here; one acted on is counted when Attention answers
      // it.
      if (ignored) ++peer_.attentions;
    });
    return ignored;
  }

  // Waits until the test releases held batches, watching the socket as
  // Delay does. Returns false if the connection ended or the peer stops.
  bool Hold(bool& attention) {
    std::uint64_t arrived = 0;
    peer_.Record([&] {
      // Keeps the release count at arrival, and registers as a waiter so that ReleaseHeldBatches
      // wakes this poll through the eventfd.
      arrived = peer_.hold_releases;
      peer_.waiters.push_back(wake_fd_);
    });
    bool going_on = false;
    for (;;) {
      bool released = false;
      // Checked before each poll, so a release that came before the poll is not waited for.
      peer_.Record([&] { released = peer_.hold_releases != arrived; });
      if (released) {
        going_on = true;
        break;
      }
      if (peer_.stopping()) break;
      pollfd fds[3] = {{fd_, POLLIN, 0}, {peer_.stop_fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // No timeout: only a release, a request, the stop pipe or an error ends the poll.
      const int ready = ::poll(fds, 3, -1);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (fds[1].revents != 0) break;
      if (fds[2].revents != 0) {
        std::uint64_t drained = 0;
        // Draining the counter keeps the next poll from returning at once after a wake-up meant
        // for a lock wait.
        [[maybe_unused]] auto got = ::read(wake_fd_, &drained, sizeof drained);
      }
      if (fds[0].revents != 0) {
        Request request;
        if (!Read(request)) break;
        if (request.type == kAttention && !IgnoredAttention()) {
          attention = true;
          // An ATTENTION acted on still counts as going on, so that Batch answers it.
          going_on = true;
          break;
        }
        if (request.type != kAttention) pending_.push_back(std::move(request));
      }
    }
    peer_.Record([&] {
      auto& waiters = peer_.waiters;
      auto mine = std::find(waiters.begin(), waiters.end(), wake_fd_);
      if (mine != waiters.end()) waiters.erase(mine);
    });
    return going_on;
  }

  bool Next(Request& request) {
    if (!pending_.empty()) {
      request = std::move(pending_.front());
      pending_.pop_front();
      return true;
    }
    return Read(request);
  }

  // Reads one message, packet by packet until END OF MESSAGE. A message the
  // client marked to be ignored is dropped and the next one read.
  bool Read(Request& request) {
    for (;;) {
      // The payload of a message to be ignored is cleared before the next message is read.
      request.payload.clear();
      std::uint8_t status = 0;
      do {
        std::uint8_t header[kHeaderSize];
        if (!ReadExact(header, kHeaderSize)) return false;
        request.type = header[0];
        status = header[1];
        // The length is big-endian and includes the 8 header bytes: 0x00 0x20 means 32 bytes, 24
        // of them payload.
        std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        if (length < kHeaderSize) throw ProtocolError("packet length too small");
        std::size_t start = request.payload.size();
        request.payload.resize(start + length - kHeaderSize);
        if (!ReadExact(request.payload.data() + start, length - kHeaderSize)) {
          return false;
        }
      } while ((status & kEndOfMessage) == 0);
      // A message marked with IGNORE is dropped whole and the loop reads the next one.
      if ((status & kIgnoreMessage) == 0) return true;
    }
  }

  bool ReadExact(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      // Waiting through WaitReadable lets a stopping peer end a read that would otherwise block.
      if (WaitReadable(std::nullopt) != Wait::kReadable) return false;
      ssize_t got = ::recv(fd_, buffer + done, size - done, 0);
      if (got == 0) return false;
      if (got < 0) {
        // An interrupted or empty recv is retried after another wait.
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  Wait WaitReadable(std::optional<Clock::time_point> deadline) {
    for (;;) {
      if (peer_.stopping()) return Wait::kStop;
      int timeout = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                 Clock::now());
        if (left.count() <= 0) return Wait::kTimeout;
        timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {peer_.stop_fd(), POLLIN, 0}};
      int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return Wait::kStop;
      if (ready <= 0) continue;
      if (fds[1].revents != 0) return Wait::kStop;
      if (fds[0].revents != 0) return Wait::kReadable;
    }
  }

  // Sends one message, cut into packets of the negotiated size.
  bool Send(const Bytes& payload) {
    // The room per packet leaves out the header: with 4096 that is 4088, so a 10000-byte answer
    // goes out as 4088, 4088 and 1824 bytes.
    std::size_t room = packet_size_ - kHeaderSize;
    std::size_t offset = 0;
    // do-while: an empty payload still goes out as one packet with END OF MESSAGE.
    do {
      std::size_t chunk = std::min(room, payload.size() - offset);
      bool last = offset + chunk == payload.size();
      Writer packet;
      packet.U8(kTabularResult);
      packet.U8(last ? kEndOfMessage : 0);
      packet.U16Be(static_cast<std::uint16_t>(chunk + kHeaderSize));
      packet.U16Be(spid_);
      // The packet id is a byte and wraps from 255 to 0.
      packet.U8(packet_id_++);
      packet.U8(0);
      packet.Raw(payload.data() + offset, chunk);
      if (!WriteAll(packet.data())) return false;
      offset += chunk;
    } while (offset < payload.size());
    return true;
  }

  bool WriteAll(const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      if (peer_.stopping()) return false;
      // MSG_NOSIGNAL makes a closed client give EPIPE instead of a SIGPIPE that would end the test
      // process.
      ssize_t sent = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }

  TdsPeer::Impl& peer_;
  int fd_;
  std::uint16_t spid_;
  // Used until LOGIN7 gives the client's version.
  std::uint32_t version_ = 0x74000004;
  std::size_t packet_size_ = kDefaultPacketSize;
  std::uint8_t packet_id_ = 1;
  // The counter of this session's transactions, the low half of every descriptor.
  std::uint32_t descriptor_ = 0;
  // Requests read while a batch waited, handled before any new read.
  std::deque<Request> pending_;
  int wake_fd_;
  std::optional<std::chrono::milliseconds> settle_delay_;
};

TdsPeer::Impl::Impl() {
  model.server_name = kServerName;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("TdsPeer: pipe failed");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    throw std::runtime_error("TdsPeer: socket failed");
  }
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved before close can change it.
    std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    throw std::runtime_error("TdsPeer: cannot listen on loopback: " + reason);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TdsPeer::Impl::~Impl() {
  stopping_ = true;
  // The pipe is never read, so it stays readable and wakes every poll, now
  // and later, at once.
  [[maybe_unused]] auto written = ::write(stop_pipe_[1], "x", 1);
  // The acceptor returns on the stop pipe before the sessions are shut down, so no new connection
  // appears while they end.
  acceptor_.join();

  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(connections_mutex_);
    // A thread blocked in send() to a client that does not read wakes only
    // when its socket is shut down.
    for (auto& connection : connections_) {
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
    // Swapped out under the lock and joined outside it, since Serve takes connections_mutex_
    // itself before it finishes.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection->thread.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void TdsPeer::Impl::AcceptLoop() {
  std::uint16_t next_spid = 51;  // the first SPID SQL Server gives to users
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    // Checked after every wake-up; the stop pipe stays readable, so this returns right after the
    // destructor writes.
    if (stopping_) return;
    if (ready <= 0 || fds[0].revents == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Record([&] {
      ++accepted;
      ++open;
    });
    // Finished threads are joined before a new one is added, so the list does not grow with past
    // connections.
    ReapFinished();
    std::lock_guard lock(connections_mutex_);
    auto& connection = connections_.emplace_back(std::make_unique<Connection>());
    connection->fd = fd;
    Connection* raw = connection.get();
    std::uint16_t spid = next_spid++;
    // The raw pointer stays valid: a Connection leaves the list only after finished is set, or in
    // the destructor after its thread was joined.
    connection->thread = std::thread([this, raw, spid] { Serve(raw, spid); });
  }
}

void TdsPeer::Impl::Serve(Connection* connection, std::uint16_t spid) {
  int fd;
  {
    std::lock_guard lock(connections_mutex_);
    fd = connection->fd;
  }
  std::optional<std::chrono::milliseconds> settle;
  {
    // The Session, and with it its eventfd, is gone before CloseSession runs.
    Session session(*this, fd, spid);
    session.Run();
    settle = session.settle_delay();
  }
  // A server notices the lost client and rolls its work back before the
  // connection is counted as gone; a settling commit keeps its transaction.
  Model([&] { model.CloseSession(spid); });
  {
    std::lock_guard lock(connections_mutex_);
    ::shutdown(connection->fd, SHUT_RDWR);
    ::close(connection->fd);
    // -1 tells the destructor not to shut the socket down again.
    connection->fd = -1;
  }
  // open falls only after the model closed the session.
  Record([&] { --open; });
  if (settle) {
    pollfd stop = {stop_fd(), POLLIN, 0};
    // Capped at one day; poll returns 0 only when the whole wait passed without a stop.
    const int ms = static_cast<int>(std::min<std::int64_t>(settle->count(), 24 * 3600 * 1000));
    // A stopping peer never settles the commit.
    if (!stopping() && ::poll(&stop, 1, ms) == 0) {
      Model([&] { model.SettleCommit(spid); });
    }
  }
  // Set last, after every use of the connection.
  connection->finished = true;
}

void TdsPeer::Impl::ReapFinished() {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // splice moves the node without invalidating next, which was taken before.
      if ((*it)->finished) done.splice(done.end(), connections_, it);
      it = next;
    }
  }
  for (auto& connection : done) connection->thread.join();
}

BatchAction TdsPeer::Impl::RecordBatch(std::u16string text) {
  BatchAction action;
  {
    std::lock_guard lock(mutex);
    // The default delay, replaced below by the first matching delay rule.
    action.delay = delay;
    action.held = std::any_of(hold_needles.begin(), hold_needles.end(),
                              [&](const auto& needle) { return Contains(text, needle); });
    for (const auto& [needle, wait] : delay_rules) {
      if (Contains(text, needle)) {
        action.delay = wait;
        break;
      }
    }
    auto first_fail = [&](const std::vector<FailRule>& rules) -> const FailRule* {
      for (const auto& rule : rules) {
        if (Contains(text, rule.needle)) return &rule;
      }
      return nullptr;
    };
    // Transaction statements are found in every batch, even one dropped or failed.
    action.statements = TransactionStatements(text);
    // Drop rules come before fail rules, and fail rules before late failures; canned rows and
    // statement rules are looked at only when none matched.
    if (std::any_of(drop_needles.begin(), drop_needles.end(),
                    [&](const auto& needle) { return Contains(text, needle); })) {
      action.kind = BatchAction::Kind::kDrop;
    } else if (const FailRule* fail = first_fail(fail_rules)) {
      action.kind = BatchAction::Kind::kFail;
      action.errors = fail->errors;
      action.one_result_each = fail->one_result_each;
    } else if (const FailRule* late = first_fail(late_fail_rules)) {
      action.kind = BatchAction::Kind::kFailLate;
      action.errors = late->errors;
    } else {
      action.results = MatchingResults(text, rows_rules);
      if (!model.view_server_state) HideOtherSessionsRequests(action.results);
      // Copies of the statement rules as they are now, so later changes do not reach this batch.
      action.statement_failures = statement_failures;
      action.doom_needles = doom_needles;
    }
    // The text is recorded after the decision, still under the same lock.
    batches.push_back(std::move(text));
  }
  changed.notify_all();
  return action;
}

// ---- Public interface ------------------------------------------------------

TdsPeer::TdsPeer() : impl_(std::make_unique<Impl>()) {}
TdsPeer::~TdsPeer() = default;

std::uint16_t TdsPeer::port() const { return impl_->port(); }

void TdsPeer::StaySilent(bool silent) {
  impl_->Record([&] { impl_->silent = silent; });
}

void TdsPeer::RefuseLoginsAfter(int accepted) {
  impl_->Record([&] { impl_->logins_before_refusal = accepted; });
}

void TdsPeer::RefuseLogins(bool refuse) {
  impl_->Record([&] { impl_->refuse_logins = refuse; });
}

void TdsPeer::FailBatchesContaining(std::u16string needle, std::int32_t number,
                                    std::u16string message) {
  // An empty message becomes an invalid-object-name text naming the needle.
  if (message.empty()) message = u"Invalid object name '" + needle + u"'.";
  impl_->Record([&] {
    impl_->fail_rules.push_back({std::move(needle), {{number, std::move(message)}}});
  });
}

void TdsPeer::FailBatchesWithErrors(std::u16string needle, std::vector<ServerError> errors,
                                    bool one_result_each) {
  if (errors.empty()) {
    throw std::invalid_argument("FailBatchesWithErrors: need at least one error");
  }
  impl_->Record([&] {
    impl_->fail_rules.push_back({std::move(needle), std::move(errors), one_result_each});
  });
}

void TdsPeer::FailAfterFirstResult(std::u16string needle, std::int32_t number,
                                   std::u16string message) {
  if (message.empty()) {
    message = u"The INSERT statement conflicted with the FOREIGN KEY constraint "
              u"\"FK_TdsPeer\".";
  }
  impl_->Record([&] {
    impl_->late_fail_rules.push_back({std::move(needle), {{number, std::move(message)}}});
  });
}

void TdsPeer::DelayBatches(std::chrono::milliseconds delay) {
  impl_->Record([&] { impl_->delay = delay; });
}

void TdsPeer::DelayBatchesContaining(std::u16string needle,
                                     std::chrono::milliseconds delay) {
  impl_->Record([&] { impl_->delay_rules.emplace_back(std::move(needle), delay); });
}

void TdsPeer::HoldBatchesContaining(std::u16string needle) {
  impl_->Record([&] { impl_->hold_needles.push_back(std::move(needle)); });
}

void TdsPeer::ReleaseHeldBatches() {
  impl_->Record([&] {
    // Raising the counter releases every batch held so far; a batch held later waits for the next
    // release.
    ++impl_->hold_releases;
    // All waiters are written, including sessions blocked on a lock, which then only ask the model
    // again.
    for (int fd : impl_->waiters) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    }
  });
}

void TdsPeer::IgnoreAttentions(bool ignore) {
  impl_->Record([&] { impl_->ignore_attentions = ignore; });
}

void TdsPeer::DropConnectionOnBatchContaining(std::u16string needle) {
  impl_->Record([&] { impl_->drop_needles.push_back(std::move(needle)); });
}

void TdsPeer::DropConnectionAtCommit(bool drop) {
  impl_->Record([&] { impl_->model.drop_at_commit = drop; });
}

void TdsPeer::DropConnectionAfterCommit(bool drop) {
  impl_->Record([&] { impl_->model.drop_after_commit = drop; });
}

void TdsPeer::SettleCommitAfterDrop(std::chrono::milliseconds delay) {
  impl_->Record([&] { impl_->model.settle_delay = delay; });
}

void TdsPeer::AcknowledgeCommitsWithoutCommitting(bool on) {
  impl_->Record([&] { impl_->model.acknowledge_without_committing = on; });
}

void TdsPeer::EmulateMicrosoftDriver(bool on) {
  impl_->Record([&] { impl_->model.emulate_microsoft_driver = on; });
}

void TdsPeer::FailStatementsContaining(std::u16string needle, std::int32_t number,
                                       std::u16string message) {
  impl_->Record([&] {
    impl_->statement_failures.push_back({std::move(needle), {number, std::move(message)}});
  });
}

void TdsPeer::FailQueriesAfterRows(std::u16string needle, std::vector<std::u16string> columns,
                                   std::vector<std::vector<std::u16string>> rows, std::int32_t number,
                                   std::u16string message) {
  if (columns.empty()) throw std::invalid_argument("FailQueriesAfterRows: need at least one column");
  impl_->Record([&] {
    impl_->statement_failures.push_back(
        {std::move(needle), {number, std::move(message)}, std::move(columns), std::move(rows)});
  });
}

void TdsPeer::DoomTransactionAt(std::u16string needle) {
  impl_->Record([&] { impl_->doom_needles.push_back(std::move(needle)); });
}

void TdsPeer::SetServerVersion(std::u16string product_version) {
  impl_->Model([&] { impl_->model.product_version = std::move(product_version); });
}

void TdsPeer::SetServerName(std::u16string name) {
  impl_->Model([&] { impl_->model.server_name = std::move(name); });
}

void TdsPeer::SetServerClock(std::u16string now) { StartServerClock(std::move(now), false); }

void TdsPeer::FreezeServerClock(std::u16string now) { StartServerClock(std::move(now), true); }

void TdsPeer::StartServerClock(std::u16string now, bool frozen) {
  std::optional<sql::DateTime> start = sql::ParseDateTime(now);
  // ParseDateTime alone is not enough: yyyy-mm-dd hh:mi:ss is 19 characters, so a shorter form is
  // refused.
  if (!start || now.size() != 19) {
    throw std::invalid_argument("SetServerClock: want yyyy-mm-dd hh:mi:ss");
  }
  impl_->Model([&] {
    // The start is paired with the steady time it was set, so the model can derive later server
    // times from it.
    impl_->model.clock = std::make_pair(*start, Clock::now());
    impl_->model.clock_frozen = frozen;
  });
}

void TdsPeer::ShortenLockWaits(int divisor) {
  // A divisor of 1 leaves lock waits as they are.
  if (divisor < 1) throw std::invalid_argument("ShortenLockWaits: the divisor must be at least 1");
  impl_->Model([&] { impl_->model.lock_wait_divisor = divisor; });
}

void TdsPeer::GrantViewServerState(bool granted) {
  impl_->Model([&] { impl_->model.view_server_state = granted; });
}

void TdsPeer::DenyAlterDatabase(std::u16string login) {
  impl_->Model([&] { impl_->model.DenyAlterDatabase(login); });
}

void TdsPeer::SetCollation(std::u16string database, std::u16string collation) {
  impl_->Model([&] { impl_->model.SetCollation(database, collation); });
}

void TdsPeer::SetReadCommittedSnapshot(std::u16string database, bool on) {
  impl_->Model([&] { impl_->model.SetReadCommittedSnapshot(database, on); });
}

void TdsPeer::SetDatabaseGuid(std::u16string database, std::u16string guid) {
  impl_->Model([&] { impl_->model.SetDatabaseGuid(database, guid); });
}

void TdsPeer::AddBackup(Backup backup) {
  impl_->Model([&] { impl_->model.AddBackup(backup); });
}

void TdsPeer::AddExtendedProperty(std::u16string database, std::u16string name,
                                  std::u16string value) {
  impl_->Model([&] { impl_->model.AddExtendedProperty(database, name, value); });
}

void TdsPeer::DropExtendedProperties(const std::u16string& database) {
  impl_->Model([&] { impl_->model.DropExtendedProperties(database); });
}

std::vector<ExtendedProperty> TdsPeer::ExtendedProperties(const std::u16string& database) const {
  // Reads the model directly under the mutex, without notifying anyone.
  std::lock_guard lock(impl_->mutex);
  return impl_->model.ExtendedProperties(database);
}

std::vector<int> TdsPeer::TransactionDeadlockPriorities() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model.transaction_deadlock_priorities;
}

std::vector<UpdateRun> TdsPeer::UpdatesRun() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model.updates_run;
}

void TdsPeer::SetServerCollation(std::u16string collation) {
  impl_->Model([&] { impl_->model.server_collation = std::move(collation); });
}

void TdsPeer::CreateTable(std::u16string database, UserTable table) {
  impl_->Model([&] { impl_->model.CreateTable(database, table); });
}

TableRows TdsPeer::ReadTable(const std::u16string& database, const std::u16string& schema,
                             const std::u16string& table) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model.ReadTable(database, schema, table);
}

void TdsPeer::SetDefaultSchema(std::u16string database, std::u16string login, std::u16string schema) {
  impl_->Model([&] { impl_->model.SetDefaultSchema(database, login, schema); });
}

void TdsPeer::HoldTableLock(std::u16string database, std::u16string table) {
  impl_->Model([&] { impl_->model.HoldTableLock(database, table); });
}

void TdsPeer::ReleaseTableLock(const std::u16string& database, const std::u16string& table) {
  impl_->Model([&] { impl_->model.ReleaseTableLock(database, table); });
}

int TdsPeer::sessions_in_transaction() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model.sessions_in_transaction();
}

std::vector<std::size_t> TdsPeer::commit_positions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commit_positions;
}

void TdsPeer::SetRows(std::u16string needle, std::vector<std::u16string> columns,
                      std::vector<std::vector<std::u16string>> rows) {
  std::vector<std::vector<std::optional<std::u16string>>> values;
  // Moves each text into an optional that is never empty, so SetRows cannot give NULL.
  for (auto& row : rows) values.emplace_back(std::make_move_iterator(row.begin()),
                                             std::make_move_iterator(row.end()));
  SetNullableRows(std::move(needle), std::move(columns), std::move(values));
}

void TdsPeer::SetNullableRows(std::u16string needle, std::vector<std::u16string> columns,
                              std::vector<std::vector<std::optional<std::u16string>>> rows) {
  // The limits follow the 16-bit column count of COLMETADATA and the length byte of each column
  // name.
  if (columns.empty() || columns.size() > 0xFFFF) {
    throw std::invalid_argument("SetRows: need between 1 and 65535 columns");
  }
  for (const auto& name : columns) {
    if (name.size() > 0xFF) throw std::invalid_argument("SetRows: column name too long");
  }
  for (const auto& row : rows) {
    if (row.size() != columns.size()) {
      throw std::invalid_argument("SetRows: a row must have one value per column");
    }
  }
  std::vector<bool> max_columns = MaxColumns(columns.size(), rows);
  // A const rule, shared with every batch that matches it.
  auto rule = std::make_shared<const RowsRule>(RowsRule{
      std::move(needle), std::move(columns), std::move(rows), std::move(max_columns)});
  impl_->Record([&] { impl_->rows_rules.push_back(std::move(rule)); });
}

void TdsPeer::ClearBehaviour() {
  // Resets the rules and commit behaviour; records, server settings, tables and the hold release
  // count stay.
  impl_->Record([&] {
    impl_->silent = false;
    impl_->refuse_logins = false;
    impl_->logins_before_refusal = -1;
    impl_->fail_rules.clear();
    impl_->late_fail_rules.clear();
    impl_->delay = std::chrono::milliseconds(0);
    impl_->delay_rules.clear();
    impl_->hold_needles.clear();
    impl_->ignore_attentions = false;
    impl_->drop_needles.clear();
    impl_->rows_rules.clear();
    impl_->statement_failures.clear();
    impl_->doom_needles.clear();
    impl_->model.drop_at_commit = false;
    impl_->model.drop_after_commit = false;
    impl_->model.settle_delay.reset();
    impl_->model.acknowledge_without_committing = false;
    impl_->model.emulate_microsoft_driver = false;
  });
}

std::vector<LoginRecord> TdsPeer::logins() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->logins;
}

std::vector<std::u16string> TdsPeer::batches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->batches;
}

std::vector<TransactionEvent> TdsPeer::transactions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->transactions;
}

int TdsPeer::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

int TdsPeer::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

int TdsPeer::attentions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->attentions;
}

bool TdsPeer::WaitForBatches(std::size_t count, std::chrono::milliseconds limit) const {
  // Holds once count is reached or passed.
  return impl_->WaitFor(limit, [&] { return impl_->batches.size() >= count; });
}

bool TdsPeer::WaitForBatchContaining(const std::u16string& needle,
                                     std::chrono::milliseconds limit) const {
  return impl_->WaitFor(limit, [&] {
    return std::any_of(impl_->batches.begin(), impl_->batches.end(),
                       [&](const auto& batch) { return Contains(batch, needle); });
  });
}

bool TdsPeer::WaitForOpenConnections(int count, std::chrono::milliseconds limit) const {
  // An exact match, so it also serves to wait for connections to close.
  return impl_->WaitFor(limit, [&] { return impl_->open == count; });
}

bool TdsPeer::WaitForAttentions(int count, std::chrono::milliseconds limit) const {
  return impl_->WaitFor(limit, [&] { return impl_->attentions >= count; });
}

bool TdsPeer::WaitForWaitingSessions(int count, std::chrono::milliseconds limit) const {
  // An exact match on sessions blocked on a lock right now.
  return impl_->WaitFor(limit, [&] { return impl_->waiting == count; });
}

}  // namespace torva::test
