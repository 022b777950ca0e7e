/*
 * Estimates a running batch's progress from the server while it runs. UpdatedPair parses an
 * UPDATE's table and column, and RunningStatement cuts the current statement out of the batch
 * text. BatchProgressReader::Read opens its own session on the first call and checks the
 * permission once. Each later call asks for the running statement, maps it to an index in pairs_
 * and turns that index into a line through ProgressAt or TableProgressAt. given_up_ ends all
 * further queries after a refusal or any exception, and current_ keeps the last index found
 * between reads.
 */
#include "conversion/batch_progress.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "conversion/conversion_plan.h"
#include "conversion/server_queries.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {

using platform::Field;
namespace {

// Errors of a login without VIEW SERVER STATE on the dynamic views.
constexpr int kPermissionErrors[] = {297, 300};

// Once this much is done, the time left is worth estimating.
constexpr double kEstimateFrom = 0.02;

// Each query on the reader's session gets this many seconds, so an unanswering server holds a read
// up for at most that long.
constexpr int kProgressQuerySeconds = 10;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The word at `at` (letters, digits, _ $ # @), skipping blanks first.
std::u16string_view WordAt(std::u16string_view text, std::size_t& at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  // The word starts after the blanks and stops at a blank, '=' or '(', so "Monto=ISNULL(" gives
  // "Monto" and leaves `at` on the '='.
  const std::size_t start = at;
  while (at < text.size() && !IsBlank(text[at]) && text[at] != u'=' && text[at] != u'(') ++at;
  return text.substr(start, at - start);
}

// Only a-z in `word` are folded, so `upper` must already be upper case: "update" matches
// u"UPDATE", but "UPDATE" does not match u"update".
bool SameWord(std::u16string_view word, std::u16string_view upper) {
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(), [](char16_t a, char16_t b) {
           return (a >= u'a' && a <= u'z' ? static_cast<char16_t>(a - u'a' + u'A') : a) == b;
         });
}

std::u16string Number(std::uint64_t value) { return FromUtf8(std::to_string(value)); }

}  // namespace

std::optional<std::pair<std::u16string, std::u16string>> UpdatedPair(std::u16string_view statement) {
  std::size_t at = 0;
  // Trace for "UPDATE SAFACT SET Monto=...": the words are UPDATE, SAFACT, SET and Monto, and
  // after the blanks `at` stands on '='.
  if (!SameWord(WordAt(statement, at), u"UPDATE")) return std::nullopt;
  const std::u16string_view table = WordAt(statement, at);
  if (table.empty() || !SameWord(WordAt(statement, at), u"SET")) return std::nullopt;
  const std::u16string_view column = WordAt(statement, at);
  while (at < statement.size() && IsBlank(statement[at])) ++at;
  // Anything but '=' after the column gives nothing; "SET Monto +=" stops at '+'.
  if (column.empty() || at >= statement.size() || statement[at] != u'=') return std::nullopt;
  return std::make_pair(std::u16string(table), std::u16string(column));
}

std::u16string RunningStatement(const std::u16string& text, long long start_offset, long long end_offset) {
  // The server's offsets count bytes of UTF-16, so they are halved: offsets 40 and 120 give units
  // 20 to 60. A start at or past the end returns the whole text.
  const std::size_t start = start_offset > 0 ? static_cast<std::size_t>(start_offset / 2) : 0;
  if (start >= text.size()) return text;
  const std::size_t end = end_offset < 0 ? text.size() : std::min(text.size(), static_cast<std::size_t>(end_offset / 2));
  // An end not after the start, such as one cut short by the text's length, gives the rest of the
  // text from the start.
  return end > start ? text.substr(start, end - start) : text.substr(start);
}

namespace {

// The part done: the rows of the units before `current` over the rows of
// all; with no rows anywhere, the units themselves.
double DoneAt(const std::vector<PairRows>& units, std::size_t current) {
  std::uint64_t all = 0;
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    all += units[i].rows;
    if (i < current) before += units[i].rows;
  }
  // Rows 100, 300 and 600 with current 2 give 400/1000 = 0.4. With no rows, current 2 of 4 units
  // gives 0.5, and the max with 1 keeps an empty list from dividing by zero.
  return all > 0 ? static_cast<double>(before) / static_cast<double>(all)
                 : static_cast<double>(current) / static_cast<double>(std::max<std::size_t>(units.size(), 1));
}

// The time left, once enough is done to estimate it.
std::u16string TimeLeft(double done, std::chrono::seconds elapsed) {
  if (done < kEstimateFrom) return {};
  // Linear extrapolation: 60 s elapsed at 0.25 done gives 60 × 0.75 / 0.25 = 180 s left.
  const auto left = std::chrono::seconds(
      static_cast<long long>(std::llround(static_cast<double>(elapsed.count()) * (1 - done) / done)));
  return FillText(texts::kProgressLeft, {FromUtf8(ClockOf(left))});
}

}  // namespace

platform::BatchProgress TableProgressAt(const std::vector<PairRows>& tables, std::size_t current,
                                        std::chrono::seconds elapsed) {
  platform::BatchProgress progress;
  progress.done = DoneAt(tables, current);
  // The index is clamped to the last entry. Read reaches here only with a non-empty list, because
  // it returns early on an empty pairs_.
  const PairRows& table = tables[std::min(current, tables.size() - 1)];
  // The percentage is floored, so 0.4199 shows as 41.
  progress.line = FillText(texts::kProgressTable,
                           {table.table, Number(current + 1), Number(tables.size()),
                            Number(static_cast<std::uint64_t>(std::floor(progress.done * 100))),
                            FromUtf8(ClockOf(elapsed))}) +
                  TimeLeft(progress.done, elapsed);
  return progress;
}

platform::BatchProgress ProgressAt(const std::vector<PairRows>& pairs, std::size_t current,
                                   std::chrono::seconds elapsed) {
  platform::BatchProgress progress;
  progress.done = DoneAt(pairs, current);
  const PairRows& pair = pairs[std::min(current, pairs.size() - 1)];
  progress.line = FillText(texts::kProgress, {pair.table, pair.column, Number(current + 1), Number(pairs.size()),
                                             Number(static_cast<std::uint64_t>(std::floor(progress.done * 100))),
                                             FromUtf8(ClockOf(elapsed))}) +
                  TimeLeft(progress.done, elapsed);
  return progress;
}

BatchProgressReader::BatchProgressReader(std::u16string session_id, std::vector<PairRows> pairs,
                                         std::u16string server_version, bool one_pass)
    : session_id_(std::move(session_id)), permission_(ProgressPermission(server_version)), one_pass_(one_pass) {
  if (!one_pass) {
    pairs_ = std::move(pairs);
    return;
  }
  // A table at a time: its rows once, whatever its columns.
  for (const PairRows& pair : pairs) {
    // Only adjacent pairs of one table merge, and each run keeps its first pair's rows. "SAFACT
    // Monto, SAFACT Costo, SAITEM Monto" becomes SAFACT, SAITEM.
    if (pairs_.empty() || pairs_.back().table != pair.table) pairs_.push_back({pair.table, u"", pair.rows});
  }
}

BatchProgressReader::~BatchProgressReader() {
  if (session_ != nullptr) session_->Close();
}

platform::BatchProgress BatchProgressReader::Read(std::chrono::seconds elapsed) {
  if (given_up_ || pairs_.empty()) return {};
  try {
    // The session opens on the first read only; later reads reuse it until the reader is destroyed
    // or gives up.
    if (session_ == nullptr) {
      session_ = platform::Db().CreateSession();
      session_->Open(ServerConnectionString);
      session_->SetCommandTimeout(kProgressQuerySeconds);
      if (Field(session_->Query(ServerPermissionQuery(permission_)), 0) != u"1") {
        given_up_ = true;
        session_->Close();
        platform::BatchProgress progress;
        progress.notice = FillText(texts::kProgressNotPermitted, {permission_});
        return progress;
      }
    }
    const platform::DbRows rows = session_->Query(RunningStatementQuery(session_id_));
    if (!rows.empty() && rows[0].size() >= 3) {
      const std::u16string statement =
          RunningStatement(rows[0][0], ParseInteger(rows[0][1]).value_or(0), ParseInteger(rows[0][2]).value_or(-1));
      if (one_pass_) {
        const std::u16string table = UpdatedTable(statement);
        // The loop does not stop at a match, so when a table appears twice the last index wins.
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
          if (!table.empty() && SameText(pairs_[i].table, table)) current_ = i;
        }
      } else if (const auto pair = UpdatedPair(statement)) {
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
          if (SameText(pairs_[i].table, pair->first) && SameText(pairs_[i].column, pair->second)) current_ = i;
        }
      }
    }
  } catch (const std::exception& error) {
    given_up_ = true;
    if (session_ != nullptr) session_->Close();
    const auto* database_error = dynamic_cast<const platform::DatabaseError*>(&error);
    // Only the server error numbers in kPermissionErrors produce the permission notice; any other
    // failure, a lost connection among them, produces the unreadable notice.
    const bool refused = database_error != nullptr &&
                         std::find(std::begin(kPermissionErrors), std::end(kPermissionErrors),
                                   database_error->server_error()) != std::end(kPermissionErrors);
    platform::BatchProgress progress;
    progress.notice = refused ? FillText(texts::kProgressNotPermitted, {permission_}) : texts::kProgressUnreadable;
    return progress;
  }
  // Until a statement has been recognised there is nothing to show. After that, a read that
  // matches nothing repeats the last index found.
  if (!current_) return {};
  return one_pass_ ? TableProgressAt(pairs_, *current_, elapsed) : ProgressAt(pairs_, *current_, elapsed);
}

}  // namespace torva
