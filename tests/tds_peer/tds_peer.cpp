#include "tds_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
constexpr std::size_t kNVarCharMaxChars = 4000;
// The maximum length that makes an NVARCHAR column NVARCHAR(MAX), whose
// values travel as partially length-prefixed (PLP) chunks.
constexpr std::uint16_t kMaxLength = 0xFFFF;
constexpr std::size_t kPlpChunkChars = 4000;
constexpr std::uint32_t kPlpTerminator = 0;

constexpr std::uint32_t kDefaultPacketSize = 4096;

const std::u16string kServerName = u"TDSPEER";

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
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v & 0xFFFF));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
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
  explicit Reader(const Bytes& data, std::size_t offset = 0)
      : data_(data), pos_(offset) {}
  std::size_t remaining() const {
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
    return low | (high << 16);
  }
  std::u16string Text(std::size_t chars) {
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
    if (pos_ > data_.size() || data_.size() - pos_ < n) {
      throw ProtocolError("message shorter than its fields");
    }
  }
  const Bytes& data_;
  std::size_t pos_;
};

std::u16string DecodeUtf16(const Bytes& data, std::size_t offset) {
  if (offset > data.size()) return {};
  Reader reader(data, offset);
  return reader.Text(reader.remaining() / 2);
}

// The LOGIN7 password travels with each byte's nibbles swapped and then
// XORed with 0xA5; undo both in reverse order.
std::u16string DecodePassword(const Bytes& data, std::size_t offset,
                              std::size_t chars) {
  if (offset > data.size() || data.size() - offset < chars * 2) {
    throw ProtocolError("password outside LOGIN7");
  }
  Bytes clear(data.begin() + static_cast<std::ptrdiff_t>(offset),
              data.begin() + static_cast<std::ptrdiff_t>(offset + chars * 2));
  for (auto& b : clear) {
    auto x = static_cast<std::uint8_t>(b ^ 0xA5);
    b = static_cast<std::uint8_t>(((x << 4) | (x >> 4)) & 0xFF);
  }
  return DecodeUtf16(clear, 0);
}

LoginRecord ParseLogin7(const Bytes& payload) {
  Reader fixed(payload);
  LoginRecord login;
  fixed.Skip(4);  // total length
  login.tds_version = fixed.U32();
  fixed.Skip(4 + 4);  // packet size, client version
  login.client_pid = fixed.U32();
  fixed.Skip(4);  // connection id
  fixed.Skip(1);              // OptionFlags1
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

std::uint32_t RequestedPacketSize(const Bytes& payload) {
  Reader reader(payload, 8);
  std::uint32_t size = reader.U32();
  if (size == 0) return kDefaultPacketSize;
  return std::clamp<std::uint32_t>(size, 512, 32767);
}

// Skips the ALL_HEADERS block that TDS 7.2+ puts before SQL text, RPC and
// transaction manager requests; returns where the request proper starts.
std::size_t SkipAllHeaders(const Bytes& payload, std::uint32_t version) {
  if (!Tds72Plus(version)) return 0;
  Reader reader(payload);
  std::uint32_t total = reader.U32();
  if (total < 4 || total > payload.size()) {
    throw ProtocolError("ALL_HEADERS length out of range");
  }
  return total;
}

// ---- Tokens ----------------------------------------------------------------

void EnvChangeText(Writer& w, std::uint8_t type, std::u16string_view new_value,
                   std::u16string_view old_value) {
  w.U8(kEnvChangeToken);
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
  if (Tds72Plus(version)) {
    w.U64(count);
  } else {
    w.U32(static_cast<std::uint32_t>(count));
  }
}

void LoginAck(Writer& w, std::uint32_t version) {
  const std::u16string program = u"TdsPeer";
  w.U8(kLoginAckToken);
  w.U16(static_cast<std::uint16_t>(1 + 4 + 1 + 2 * program.size() + 4));
  w.U8(1);  // interface: T-SQL
  // Unlike LOGIN7, LOGINACK carries the version most significant byte first.
  w.U32Be(version);
  w.BVarChar(program);
  w.U32Be(0x0F0007D0);  // program version 15.0.2000
}

struct RowsRule {
  std::u16string needle;
  std::vector<std::u16string> columns;
  std::vector<std::vector<std::u16string>> rows;
  // Per column: whether it is NVARCHAR(MAX).
  std::vector<bool> max_columns;
};

// A value of an NVARCHAR(MAX) column: its total length in bytes, then the
// text in chunks, each with its length, and an empty chunk to end.
void PlpText(Writer& w, std::u16string_view value) {
  w.U64(value.size() * 2);
  for (std::size_t at = 0; at < value.size(); at += kPlpChunkChars) {
    std::u16string_view chunk = value.substr(at, kPlpChunkChars);
    w.U32(static_cast<std::uint32_t>(chunk.size() * 2));
    w.Text(chunk);
  }
  w.U32(kPlpTerminator);
}

// One result set; `more` when another result of the same batch follows.
void ResultSet(Writer& w, const RowsRule& result, std::uint32_t version, bool more) {
  const bool has_max = std::find(result.max_columns.begin(), result.max_columns.end(),
                                 true) != result.max_columns.end();
  if (has_max && !Tds72Plus(version)) {
    throw ProtocolError("NVARCHAR(MAX) needs TDS 7.2 or later");
  }
  w.U8(kColMetadataToken);
  w.U16(static_cast<std::uint16_t>(result.columns.size()));
  for (std::size_t column = 0; column < result.columns.size(); ++column) {
    if (Tds72Plus(version)) {
      w.U32(0);  // user type
    } else {
      w.U16(0);
    }
    w.U16(0x0001);  // nullable
    w.U8(kNVarChar);
    w.U16(result.max_columns[column] ? kMaxLength
                                     : static_cast<std::uint16_t>(kNVarCharMaxChars * 2));
    w.Raw(kCollation, sizeof kCollation);
    w.BVarChar(result.columns[column]);
  }
  for (const auto& row : result.rows) {
    w.U8(kRowToken);
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (result.max_columns[column]) {
        PlpText(w, row[column]);
      } else {
        w.U16(static_cast<std::uint16_t>(row[column].size() * 2));
        w.Text(row[column]);
      }
    }
  }
  Done(w, kDoneToken, static_cast<std::uint16_t>(kDoneCount | (more ? kDoneMore : 0)), kCmdSelect,
       result.rows.size(), version);
}

// ---- Transaction statements in batch text ---------------------------------

char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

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
  auto skip_to = [&](std::u16string_view end) {
    std::size_t at = text.find(end, i);
    i = at == std::u16string_view::npos ? text.size() : at + end.size();
  };
  while (i < text.size()) {
    char16_t c = text[i];
    if (c == u'\'' || c == u'"' || c == u'[') {
      char16_t close = c == u'[' ? u']' : c;
      ++i;
      // A doubled closing character stands for itself inside the quotes.
      while (i < text.size()) {
        if (text[i] == close) {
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
      skip_to(u"\n");
    } else if (text.substr(i, 2) == u"/*") {
      i += 2;
      skip_to(u"*/");
    } else if (IsWordChar(c)) {
      const std::size_t start = i;
      while (i < text.size() && IsWordChar(text[i])) ++i;
      words.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return words;
}

// `upper` is written in capitals; T-SQL keywords are not case-sensitive.
bool IsKeyword(std::u16string_view word, std::u16string_view upper) {
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(),
                    [](char16_t a, char16_t b) { return AsciiUpper(a) == b; });
}

std::vector<TransactionEvent> TransactionStatements(std::u16string_view text) {
  std::vector<TransactionEvent> events;
  const auto words = Words(text);
  auto word = [&](std::size_t at) -> std::u16string_view {
    return at < words.size() ? words[at] : u"";
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (IsKeyword(words[i], u"BEGIN")) {
      std::size_t next = IsKeyword(word(i + 1), u"DISTRIBUTED") ? i + 2 : i + 1;
      if (IsKeyword(word(next), u"TRAN") || IsKeyword(word(next), u"TRANSACTION")) {
        events.push_back(TransactionEvent::kBegin);
      }
    } else if (IsKeyword(words[i], u"COMMIT")) {
      events.push_back(TransactionEvent::kCommit);
    } else if (IsKeyword(words[i], u"ROLLBACK")) {
      events.push_back(TransactionEvent::kRollback);
    } else if (IsKeyword(words[i], u"SET") && IsKeyword(word(i + 1), u"IMPLICIT_TRANSACTIONS") &&
               IsKeyword(word(i + 2), u"ON")) {
      events.push_back(TransactionEvent::kBegin);
    }
  }
  return events;
}

bool Contains(std::u16string_view text, std::u16string_view needle) {
  return text.find(needle) != std::u16string_view::npos;
}

// The result sets of a batch: every rule whose needle it contains, in the
// order the needles first appear in it, as the statements of a batch answer
// in their order. Rules are taken in the order they were set, and one whose
// needle overlaps the place of a rule already taken is left out: the first
// rule set for a statement answers it.
std::vector<std::shared_ptr<const RowsRule>> MatchingResults(
    std::u16string_view text, const std::vector<std::shared_ptr<const RowsRule>>& rules) {
  struct Taken {
    std::size_t start, end;
    std::shared_ptr<const RowsRule> rule;
  };
  std::vector<Taken> taken;
  for (const auto& rule : rules) {
    const std::size_t start = text.find(rule->needle);
    if (start == std::u16string_view::npos) continue;
    const std::size_t end = start + rule->needle.size();
    const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Taken& other) {
      return start < other.end && other.start < end;
    });
    if (!overlaps) taken.push_back({start, end, rule});
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Taken& a, const Taken& b) { return a.start < b.start; });
  std::vector<std::shared_ptr<const RowsRule>> results;
  for (auto& one : taken) results.push_back(std::move(one.rule));
  return results;
}

// What the peer does with one batch, decided when it arrives.
struct BatchAction {
  enum class Kind { kAnswer, kDrop, kFail, kFailLate, kRows };
  Kind kind = Kind::kAnswer;
  std::chrono::milliseconds delay{0};
  std::vector<ServerError> errors;
  bool one_result_each = false;
  // kRows: one result set each, in this order.
  std::vector<std::shared_ptr<const RowsRule>> results;
  // The batch's own BEGIN, COMMIT and ROLLBACK statements, in order.
  std::vector<TransactionEvent> statements;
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
  std::vector<FailRule> fail_rules;
  std::vector<FailRule> late_fail_rules;
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::u16string, std::chrono::milliseconds>> delay_rules;
  std::vector<std::u16string> drop_needles;
  bool drop_at_commit = false;
  std::vector<std::shared_ptr<const RowsRule>> rows_rules;

  // Records, guarded by mutex.
  std::vector<LoginRecord> logins;
  std::vector<std::u16string> batches;
  std::vector<TransactionEvent> transactions;
  std::vector<std::size_t> commit_positions;
  int accepted = 0;
  int open = 0;
  int attentions = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;

  // Records the batch and decides, under one lock, what to answer.
  BatchAction RecordBatch(std::u16string text);
  template <typename Change>
  void Record(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  template <typename Predicate>
  bool WaitFor(std::chrono::milliseconds limit, Predicate holds) const {
    std::unique_lock lock(mutex);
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
    std::atomic<bool> finished{false};
  };

  void AcceptLoop();
  void Serve(Connection* connection, std::uint16_t spid);
  void ReapFinished();

  int listen_fd_ = -1;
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
  Session(TdsPeer::Impl& peer, int fd, std::uint16_t spid)
      : peer_(peer), fd_(fd), spid_(spid) {}

  void Run() {
    try {
      Request request;
      while (Next(request)) {
        if (!Handle(request)) break;
      }
    } catch (const ProtocolError&) {
      // A request we cannot read: end the connection, as a server would.
    } catch (const std::invalid_argument&) {
    }
  }

 private:
  struct Request {
    std::uint8_t type = 0;
    Bytes payload;
  };
  enum class Wait { kReadable, kTimeout, kStop };

  bool Handle(Request& request) {
    bool silent = false;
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
    std::size_t offset = std::size(options) * 5 + 1;
    for (const auto& option : options) {
      w.U8(option.token);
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
      refuse = peer_.refuse_logins;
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

    std::u16string database = login.database.empty() ? u"master" : login.database;
    EnvChangeText(w, kEnvDatabase, database, u"master");
    Message(w, kInfoToken, 5701, 0,
            u"Changed database context to '" + database + u"'.", version_);
    EnvChangeBytes(w, kEnvCollation, kCollation, sizeof kCollation, nullptr, 0);
    EnvChangeText(w, kEnvLanguage, u"us_english", u"");
    Message(w, kInfoToken, 5703, 0, u"Changed language setting to us_english.",
            version_);
    LoginAck(w, version_);
    std::uint32_t packet_size = RequestedPacketSize(payload);
    std::u16string size_text = FromUtf8(std::to_string(packet_size));
    EnvChangeText(w, kEnvPacketSize, size_text, size_text);
    Done(w, kDoneToken, kDoneFinal, 0, 0, version_);
    if (!Send(w.Take())) return false;
    packet_size_ = packet_size;
    return true;
  }

  bool Batch(const Bytes& payload) {
    std::u16string text = DecodeUtf16(payload, SkipAllHeaders(payload, version_));
    BatchAction action = peer_.RecordBatch(text);
    if (action.kind == BatchAction::Kind::kDrop) return false;

    if (action.delay.count() > 0) {
      bool attention = false;
      if (!Delay(action.delay, attention)) return false;
      if (attention) return Attention();
    }

    Writer w;
    switch (action.kind) {
      case BatchAction::Kind::kFail:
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
        break;
      case BatchAction::Kind::kFailLate:
        Done(w, kDoneToken, kDoneMore | kDoneCount, kCmdInsert, 1, version_);
        Message(w, kErrorToken, action.errors.front().number, 16,
                action.errors.front().message, version_);
        Done(w, kDoneToken, kDoneError, 0, 0, version_);
        break;
      case BatchAction::Kind::kRows:
        TransactionTokens(w, Transactions(action.statements));
        for (std::size_t i = 0; i < action.results.size(); ++i) {
          ResultSet(w, *action.results[i], version_, i + 1 < action.results.size());
        }
        break;
      case BatchAction::Kind::kAnswer:
      case BatchAction::Kind::kDrop:
        TransactionTokens(w, Transactions(action.statements));
        Done(w, kDoneToken, kDoneFinal, 0, 0, version_);
        break;
    }
    return Send(w.Take());
  }

  bool Rpc(const Bytes& payload) {
    Reader reader(payload, SkipAllHeaders(payload, version_));
    std::uint16_t length = reader.U16();
    std::u16string name;
    if (length == 0xFFFF) {
      name = ProcedureName(reader.U16());
    } else {
      name = reader.Text(length);
    }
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
    if (type == kTmBegin) {
      events.push_back(TransactionEvent::kBegin);
    } else if (type == kTmCommit || type == kTmRollback) {
      events.push_back(type == kTmCommit ? TransactionEvent::kCommit
                                         : TransactionEvent::kRollback);
      // The name of the transaction, then flags whose first bit asks for a
      // new transaction straight after this one ends.
      std::size_t name_chars = reader.remaining() > 0 ? reader.U8() : 0;
      reader.Skip(name_chars * 2);
      if (reader.remaining() > 0 && (reader.U8() & 0x01) != 0) {
        events.push_back(TransactionEvent::kBegin);
      }
    }
    bool drop = false;
    peer_.Record([&] {
      drop = type == kTmCommit && peer_.drop_at_commit;
      if (drop) return;
      peer_.transactions.insert(peer_.transactions.end(), events.begin(),
                                events.end());
      if (type == kTmCommit) peer_.commit_positions.push_back(peer_.batches.size());
    });
    if (drop) return false;
    Writer w;
    TransactionTokens(w, events);
    Done(w, kDoneToken, kDoneFinal, 0, 0, version_);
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
  const std::vector<TransactionEvent>& Transactions(const std::vector<TransactionEvent>& events) {
    if (!events.empty()) {
      peer_.Record([&] {
        peer_.transactions.insert(peer_.transactions.end(), events.begin(),
                                  events.end());
        if (std::find(events.begin(), events.end(), TransactionEvent::kCommit) != events.end()) {
          peer_.commit_positions.push_back(peer_.batches.size());
        }
      });
    }
    return events;
  }

  // From TDS 7.2 the client keeps the server's transaction descriptor and
  // sends it back with every request, so a begin, commit or rollback must be
  // announced with its ENVCHANGE.
  void TransactionTokens(Writer& w, const std::vector<TransactionEvent>& events) {
    if (!Tds72Plus(version_)) return;
    for (TransactionEvent event : events) {
      if (event == TransactionEvent::kBegin) {
        if (in_transaction_) continue;
        ++descriptor_;
        Bytes now = Descriptor();
        EnvChangeBytes(w, kEnvBeginTransaction, now.data(), now.size(), nullptr, 0);
        in_transaction_ = true;
      } else if (in_transaction_) {
        Bytes old = Descriptor();
        EnvChangeBytes(w,
                       event == TransactionEvent::kCommit ? kEnvCommitTransaction
                                                          : kEnvRollbackTransaction,
                       nullptr, 0, old.data(), old.size());
        in_transaction_ = false;
      }
    }
  }

  Bytes Descriptor() const {
    Writer w;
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
      if (request.type == kAttention) {
        attention = true;
        return true;
      }
      pending_.push_back(std::move(request));
    }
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
      request.payload.clear();
      std::uint8_t status = 0;
      do {
        std::uint8_t header[kHeaderSize];
        if (!ReadExact(header, kHeaderSize)) return false;
        request.type = header[0];
        status = header[1];
        std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        if (length < kHeaderSize) throw ProtocolError("packet length too small");
        std::size_t start = request.payload.size();
        request.payload.resize(start + length - kHeaderSize);
        if (!ReadExact(request.payload.data() + start, length - kHeaderSize)) {
          return false;
        }
      } while ((status & kEndOfMessage) == 0);
      if ((status & kIgnoreMessage) == 0) return true;
    }
  }

  bool ReadExact(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (WaitReadable(std::nullopt) != Wait::kReadable) return false;
      ssize_t got = ::recv(fd_, buffer + done, size - done, 0);
      if (got == 0) return false;
      if (got < 0) {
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
    std::size_t room = packet_size_ - kHeaderSize;
    std::size_t offset = 0;
    do {
      std::size_t chunk = std::min(room, payload.size() - offset);
      bool last = offset + chunk == payload.size();
      Writer packet;
      packet.U8(kTabularResult);
      packet.U8(last ? kEndOfMessage : 0);
      packet.U16Be(static_cast<std::uint16_t>(chunk + kHeaderSize));
      packet.U16Be(spid_);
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
  std::uint32_t version_ = 0x74000004;
  std::size_t packet_size_ = kDefaultPacketSize;
  std::uint8_t packet_id_ = 1;
  bool in_transaction_ = false;
  std::uint32_t descriptor_ = 0;
  std::deque<Request> pending_;
};

TdsPeer::Impl::Impl() {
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
  acceptor_.join();

  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(connections_mutex_);
    // A thread blocked in send() to a client that does not read wakes only
    // when its socket is shut down.
    for (auto& connection : connections_) {
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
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
    ReapFinished();
    std::lock_guard lock(connections_mutex_);
    auto& connection = connections_.emplace_back(std::make_unique<Connection>());
    connection->fd = fd;
    Connection* raw = connection.get();
    std::uint16_t spid = next_spid++;
    connection->thread = std::thread([this, raw, spid] { Serve(raw, spid); });
  }
}

void TdsPeer::Impl::Serve(Connection* connection, std::uint16_t spid) {
  int fd;
  {
    std::lock_guard lock(connections_mutex_);
    fd = connection->fd;
  }
  Session(*this, fd, spid).Run();
  {
    std::lock_guard lock(connections_mutex_);
    ::shutdown(connection->fd, SHUT_RDWR);
    ::close(connection->fd);
    connection->fd = -1;
  }
  Record([&] { --open; });
  connection->finished = true;
}

void TdsPeer::Impl::ReapFinished() {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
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
    action.delay = delay;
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
    action.statements = TransactionStatements(text);
    const bool commits = std::find(action.statements.begin(), action.statements.end(),
                                   TransactionEvent::kCommit) != action.statements.end();
    if (std::any_of(drop_needles.begin(), drop_needles.end(),
                    [&](const auto& needle) { return Contains(text, needle); }) ||
        (drop_at_commit && commits)) {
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
      if (!action.results.empty()) action.kind = BatchAction::Kind::kRows;
    }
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

void TdsPeer::RefuseLogins(bool refuse) {
  impl_->Record([&] { impl_->refuse_logins = refuse; });
}

void TdsPeer::FailBatchesContaining(std::u16string needle, std::int32_t number,
                                    std::u16string message) {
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

void TdsPeer::DropConnectionOnBatchContaining(std::u16string needle) {
  impl_->Record([&] { impl_->drop_needles.push_back(std::move(needle)); });
}

void TdsPeer::DropConnectionAtCommit(bool drop) {
  impl_->Record([&] { impl_->drop_at_commit = drop; });
}

std::vector<std::size_t> TdsPeer::commit_positions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commit_positions;
}

void TdsPeer::SetRows(std::u16string needle, std::vector<std::u16string> columns,
                      std::vector<std::vector<std::u16string>> rows) {
  if (columns.empty() || columns.size() > 0xFFFF) {
    throw std::invalid_argument("SetRows: need between 1 and 65535 columns");
  }
  for (const auto& name : columns) {
    if (name.size() > 0xFF) throw std::invalid_argument("SetRows: column name too long");
  }
  std::vector<bool> max_columns(columns.size(), false);
  for (const auto& row : rows) {
    if (row.size() != columns.size()) {
      throw std::invalid_argument("SetRows: a row must have one value per column");
    }
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (row[column].size() > kNVarCharMaxChars) max_columns[column] = true;
    }
  }
  auto rule = std::make_shared<const RowsRule>(RowsRule{
      std::move(needle), std::move(columns), std::move(rows), std::move(max_columns)});
  impl_->Record([&] { impl_->rows_rules.push_back(std::move(rule)); });
}

void TdsPeer::ClearBehaviour() {
  impl_->Record([&] {
    impl_->silent = false;
    impl_->refuse_logins = false;
    impl_->fail_rules.clear();
    impl_->late_fail_rules.clear();
    impl_->delay = std::chrono::milliseconds(0);
    impl_->delay_rules.clear();
    impl_->drop_needles.clear();
    impl_->drop_at_commit = false;
    impl_->rows_rules.clear();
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
  return impl_->WaitFor(limit, [&] { return impl_->open == count; });
}

bool TdsPeer::WaitForAttentions(int count, std::chrono::milliseconds limit) const {
  return impl_->WaitFor(limit, [&] { return impl_->attentions >= count; });
}

}  // namespace torva::test
