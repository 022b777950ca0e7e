#include "conversion/preflight.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "conversion/conversion_record.h"
#include "conversion/server_queries.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {
namespace {

// A busy server may have hundreds of sessions; the operator needs to know
// that there are some, and who the first ones are.
constexpr std::size_t kSessionsListed = 10;

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

std::u16string Field(const platform::DbRows& rows, std::size_t column) {
  if (rows.empty() || rows[0].size() <= column) return {};
  return rows[0][column];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Seconds since 1970 of "yyyy-mm-dd hh:mm:ss"; nothing for any other text.
std::optional<std::int64_t> SecondsOf(const std::u16string& text) {
  const std::optional<platform::LocalDateTime> when = ParseDateTime(text);
  if (!when) return std::nullopt;
  return DaysFromCivil(when->year, when->month, when->day) * kDaySeconds + when->hour * 3600 +
         when->minute * 60 + when->second;
}

// One row of a session: "login sa, equipo PC1, programa TORVA Enterprise".
std::u16string SessionLine(const std::vector<std::u16string>& row) {
  const auto at = [&](std::size_t i) { return i < row.size() && !row[i].empty() ? row[i] : u"?"; };
  return FillText(texts::kSessionLine, {at(0), at(1), at(2)});
}

// Runs the checks' queries. Each batch starts with a short lock wait, so
// that a check never waits behind a conversion in progress (which holds its
// record uncommitted until it ends) but says it could not verify.
class CheckConnection {
 public:
  // On `open` when given, else on a connection of its own.
  explicit CheckConnection(platform::DbConnection* open) : command_(platform::Db().CreateCommand()) {
    if (open != nullptr) {
      command_->SetConnection(open);
    } else {
      command_->SetConnectionString(ServerConnectionString);
    }
    command_->ClearParameters();
    command_->SetParamCheck(false);
  }

  // The rows, or the server's reason in `refusal`.
  std::optional<platform::DbRows> Ask(const std::u16string& query, std::string* refusal) {
    try {
      command_->SetCommandText(CheckLockWaitStatement() + u"; " + query);
      return command_->ExecuteQuery();
    } catch (const platform::DatabaseError& error) {
      *refusal = error.what();
      return std::nullopt;
    }
  }

  // Each query's rows, all in one round trip; nothing when the server
  // refused any of them.
  std::optional<std::vector<platform::DbRows>> AskTogether(std::vector<std::u16string> queries) {
    try {
      queries.front() = CheckLockWaitStatement() + u"; " + queries.front();
      return command_->ExecuteEach(queries);
    } catch (const platform::DatabaseError&) {
      return std::nullopt;
    }
  }

 private:
  std::unique_ptr<platform::DbCommand> command_;
};

// The answers of the checks' queries: all of them in one round trip, or,
// when the server refuses that, each asked alone, so that a refusal is told
// of its own check only.
class CheckAnswers {
 public:
  explicit CheckAnswers(platform::DbConnection* open) : server_(open) {
    std::string refusal;
    const std::optional<platform::DbRows> free = server_.Ask(ConversionRunningQuery(), &refusal);
    conversion_running_ = free && Field(*free, 0) == u"0";
    std::vector<std::u16string> queries = {LastFullBackupQuery(), ViewServerStateQuery(), OtherSessionsQuery(),
                                           ServerFactsQuery(),    LogEstimateQuery(),    LogFilesQuery(),
                                           LogReuseQuery()};
    if (!conversion_running_) queries.insert(queries.begin(), EarlierConversionsQuery());
    if (const auto answers = server_.AskTogether(queries)) {
      for (std::size_t i = 0; i < queries.size(); ++i) together_.emplace_back(queries[i], (*answers)[i]);
    }
  }

  std::optional<platform::DbRows> Ask(const std::u16string& query, std::string* refusal) {
    for (const auto& [asked, rows] : together_) {
      if (asked == query) return rows;
    }
    return server_.Ask(query, refusal);
  }

  bool conversion_running() const { return conversion_running_; }

 private:
  CheckConnection server_;
  bool conversion_running_ = false;
  std::vector<std::pair<std::u16string, platform::DbRows>> together_;
};

// A number of the server's as a count of bytes, pages or rows; nothing for
// any other text.
std::optional<std::int64_t> Count(const std::u16string& text) { return ParseInteger(text); }

// A count as the operator reads it.
std::u16string Number(std::int64_t count) { return FromUtf8(std::to_string(count)); }

// Bytes as whole megabytes, rounded up: "152 MB".
std::u16string Megabytes(std::int64_t bytes) {
  constexpr std::int64_t kMegabyte = 1024 * 1024;
  return FillText(texts::kMegabytes, {Number((bytes + kMegabyte - 1) / kMegabyte)});
}

constexpr std::int64_t kPageBytes = 8192;

}  // namespace

bool ServerHasVolumeStats(const std::u16string& version) {
  std::vector<int> parts;
  std::size_t at = 0;
  while (parts.size() < 3) {
    const std::size_t dot = version.find(u'.', at);
    const std::optional<std::int64_t> part = Count(version.substr(at, dot == std::u16string::npos ? dot : dot - at));
    if (!part || *part < 0 || *part > 1'000'000) return false;
    parts.push_back(static_cast<int>(*part));
    if (dot == std::u16string::npos) break;
    at = dot + 1;
  }
  while (parts.size() < 3) parts.push_back(0);
  return parts[0] > 10 || (parts[0] == 10 && (parts[1] > 50 || (parts[1] == 50 && parts[2] >= 2500)));
}

PreflightFinding JudgeLog(const platform::DbRows& estimate, const platform::DbRows& files,
                          const platform::DbRows& reuse, const std::optional<std::u16string>& volume_free,
                          const std::string& volume_unknown) {
  const std::u16string subject = texts::kLogSubject;
  const std::optional<std::int64_t> rewrites = Count(Field(estimate, 0));
  const std::optional<std::int64_t> needed = Count(Field(estimate, 1));
  if (!rewrites || !needed || files.empty()) return Unverified(subject, texts::kLogSizeNotGiven);
  // -1: the volume's free space is not known.
  std::int64_t volume = -1;
  if (volume_free) volume = Count(*volume_free).value_or(-1);
  const bool volume_known = volume >= 0;
  std::int64_t size = 0;
  std::int64_t reach = 0;
  bool unlimited_unknown = false;
  for (const auto& file : files) {
    const auto at = [&](std::size_t i) { return i < file.size() ? Count(file[i]) : std::nullopt; };
    const std::optional<std::int64_t> pages = at(0), max_pages = at(1), growth = at(2);
    if (!pages || !max_pages || !growth) return Unverified(subject, texts::kLogSizeUnclear);
    size += *pages * kPageBytes;
    if (*growth == 0) {
      reach += *pages * kPageBytes;
    } else if (*max_pages < 0) {
      // Unlimited: as far as the volume lets it grow.
      if (volume_known) {
        reach += *pages * kPageBytes + volume;
      } else {
        unlimited_unknown = true;
      }
    } else {
      std::int64_t limit = std::max(*pages, *max_pages) * kPageBytes;
      if (volume_known) limit = std::min(limit, *pages * kPageBytes + volume);
      reach += limit;
    }
  }
  std::u16string text = FillText(texts::kLogNeeds, {subject, Number(*rewrites), Megabytes(*needed), Megabytes(size)});
  if (volume_known) text += FillText(texts::kLogVolumeFree, {Megabytes(volume)});
  text += FillText(texts::kLogRecovery, {Field(reuse, 0), Field(reuse, 1)});
  if (unlimited_unknown) return {true, text + FillText(texts::kLogGrowthUnknown, {FromUtf8(volume_unknown)})};
  if (*needed > reach) return {true, text + FillText(texts::kLogTooSmall, {Megabytes(reach)})};
  return {false, text + FillText(texts::kLogReach, {Megabytes(reach)})};
}

bool PreflightReport::HasRisk() const {
  for (const PreflightFinding& finding : findings) {
    if (finding.risk) return true;
  }
  return false;
}

PreflightFinding Unverified(const std::u16string& subject, const std::string& reason) {
  return {true, FillText(texts::kUnverified, {subject, FromUtf8(reason)})};
}

std::u16string ConversionTimeOfRecord(const std::u16string& name) {
  static constexpr std::u16string_view kPrefix = u"TORVA_CONVERSION_";
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 15) return {};
  const std::u16string stamp = name.substr(kPrefix.size());
  if (stamp[8] != u'_') return {};
  const std::u16string time = stamp.substr(0, 4) + u"-" + stamp.substr(4, 2) + u"-" + stamp.substr(6, 2) +
                              u" " + stamp.substr(9, 2) + u":" + stamp.substr(11, 2) + u":" +
                              stamp.substr(13, 2);
  return SecondsOf(time) ? time : std::u16string();
}

PreflightFinding JudgeBackup(const platform::DbRows& answer, const std::u16string& last_conversion) {
  const std::u16string finished = Field(answer, 0);
  const std::u16string now = Field(answer, 1);
  if (finished.empty()) return {true, texts::kNoFullBackup};
  const std::optional<std::int64_t> finished_at = SecondsOf(finished);
  const std::optional<std::int64_t> now_at = SecondsOf(now);
  if (!finished_at || !now_at) {
    return Unverified(texts::kBackupSubject, FillText(texts::kBackupDateUnclear, {ToUtf8(finished), ToUtf8(now)}));
  }
  const std::optional<std::int64_t> converted_at = SecondsOf(last_conversion);
  if (converted_at && *finished_at <= *converted_at) {
    return {true, FillText(texts::kLastBackupBeforeConversion, {finished, last_conversion})};
  }
  if (*now_at - *finished_at > kDaySeconds) return {true, FillText(texts::kLastBackupOld, {finished})};
  return {false, FillText(texts::kLastBackup, {finished})};
}

PreflightFinding JudgeSessions(const platform::DbRows& permitted, const platform::DbRows& sessions) {
  if (Field(permitted, 0) != u"1") return Unverified(texts::kSessionsSubject, texts::kNoViewServerState);
  if (sessions.empty()) return {false, texts::kNoOtherSessions};
  const auto count = static_cast<std::int64_t>(sessions.size());
  std::u16string text = FillText(count == 1 ? texts::kOneOtherSession : texts::kOtherSessions, {Number(count)});
  for (std::size_t i = 0; i < sessions.size() && i < kSessionsListed; ++i) {
    text += u'\n';
    text += SessionLine(sessions[i]);
  }
  if (sessions.size() > kSessionsListed) {
    text += u'\n';
    text += FillText(texts::kMoreSessions, {Number(count - static_cast<std::int64_t>(kSessionsListed))});
  }
  return {true, text};
}

PreflightFinding JudgeEarlierConversions(const platform::DbRows& records) {
  if (records.empty()) return {false, texts::kNoEarlierConversions};
  std::u16string text = texts::kEarlierConversions;
  for (const auto& row : records) {
    const std::u16string name = row.empty() ? std::u16string() : row[0];
    const std::u16string value = row.size() > 1 ? row[1] : std::u16string();
    const std::u16string time = ConversionTimeOfRecord(name);
    const std::u16string when = time.empty() ? name : time;
    text += u'\n';
    if (const std::optional<ConversionRecord> record = ParseConversionRecord(value)) {
      text += FillText(texts::kEarlierConversionLine,
                       {when, record->variant, record->login, record->host, record->version});
    } else if (!value.empty()) {
      // A record written by hand or by a later version: shown as it is.
      text += FillText(texts::kEarlierConversionRaw, {when, value});
    } else {
      text += when;
    }
  }
  return {true, text};
}

namespace {

PreflightFinding LogFinding(CheckAnswers& server, const std::u16string& version) {
  const std::u16string subject = texts::kLogSubject;
  std::string refusal;
  const std::optional<platform::DbRows> estimate = server.Ask(LogEstimateQuery(), &refusal);
  if (!estimate) return Unverified(subject, refusal);
  const std::optional<platform::DbRows> files = server.Ask(LogFilesQuery(), &refusal);
  if (!files) return Unverified(subject, refusal);
  const std::optional<platform::DbRows> reuse = server.Ask(LogReuseQuery(), &refusal);
  if (!reuse) return Unverified(subject, refusal);
  // The volume matters only to a log that may grow.
  const bool grows = std::any_of(files->begin(), files->end(),
                                 [](const auto& file) { return file.size() > 2 && file[2] != u"0"; });
  std::optional<std::u16string> volume_free;
  std::string volume_unknown;
  if (grows && !ServerHasVolumeStats(version)) {
    volume_unknown = FillText(texts::kNoVolumeStats, {ToUtf8(version)});
  } else if (grows) {
    if (const std::optional<platform::DbRows> volume = server.Ask(LogVolumeQuery(), &volume_unknown)) {
      volume_free = Field(*volume, 0);
    }
  }
  return JudgeLog(*estimate, *files, *reuse, volume_free, volume_unknown);
}

PreflightReport RunChecks(platform::DbConnection* open) {
  CheckAnswers server(open);
  PreflightReport report;
  std::string refusal;

  // The records first: the backup is judged against the last conversion.
  // While a conversion runs, its uncommitted record would make them wait.
  report.conversion_running = server.conversion_running();
  std::optional<platform::DbRows> records;
  if (report.conversion_running) {
    refusal = texts::kConversionRunningReason;
  } else {
    records = server.Ask(EarlierConversionsQuery(), &refusal);
  }
  PreflightFinding conversions = records ? JudgeEarlierConversions(*records)
                                         : Unverified(texts::kConversionsSubject, refusal);
  std::u16string last_conversion;
  if (records && !records->empty() && !records->back().empty()) {
    // The names sort by their time, and the query orders by name.
    last_conversion = ConversionTimeOfRecord(records->back()[0]);
  }
  report.earlier_conversion = records && !records->empty();

  const std::optional<platform::DbRows> backup = server.Ask(LastFullBackupQuery(), &refusal);
  report.findings.push_back(backup ? JudgeBackup(*backup, last_conversion)
                                   : Unverified(texts::kBackupSubject, refusal));

  const std::optional<platform::DbRows> permitted = server.Ask(ViewServerStateQuery(), &refusal);
  if (!permitted) {
    report.findings.push_back(Unverified(texts::kSessionsSubject, refusal));
  } else if (Field(*permitted, 0) != u"1") {
    report.findings.push_back(JudgeSessions(*permitted, {}));
  } else {
    const std::optional<platform::DbRows> sessions = server.Ask(OtherSessionsQuery(), &refusal);
    report.findings.push_back(sessions ? JudgeSessions(*permitted, *sessions)
                                       : Unverified(texts::kSessionsSubject, refusal));
  }

  report.findings.push_back(std::move(conversions));

  if (const std::optional<platform::DbRows> facts = server.Ask(ServerFactsQuery(), &refusal)) {
    report.server_version = Field(*facts, 0);
    report.collation = Field(*facts, 1);
    report.database = Field(*facts, 2);
  }
  report.findings.push_back(LogFinding(server, report.server_version));
  return report;
}

}  // namespace

PreflightReport RunPreflightChecks() { return RunChecks(nullptr); }

PreflightReport RunPreflightChecksOn(platform::DbConnection& connection) { return RunChecks(&connection); }

std::u16string RiskWarningText(const PreflightReport& report) {
  std::u16string text = texts::kRiskWarningHeading;
  text += u'\n';
  for (const PreflightFinding& finding : report.findings) {
    if (!finding.risk) continue;
    std::u16string item = finding.text;
    // The lines under a finding are indented below its bullet.
    for (std::size_t at = item.find(u'\n'); at != std::u16string::npos; at = item.find(u'\n', at + 1)) {
      item.insert(at + 1, u"    ");
    }
    text += u"\n- " + item;
  }
  return text + u"\n\n" + texts::kRiskWarningQuestion;
}

std::vector<std::u16string> FindingLines(const PreflightReport& report) {
  std::vector<std::u16string> lines;
  for (const PreflightFinding& finding : report.findings) {
    std::u16string first = finding.text;
    std::u16string rest;
    const std::size_t end = first.find(u'\n');
    if (end != std::u16string::npos) {
      rest = first.substr(end + 1);
      first.resize(end);
    }
    lines.push_back(FillText(finding.risk ? texts::kRiskMark : texts::kNoRiskMark, {first}));
    std::size_t start = 0;
    while (!rest.empty() && start <= rest.size()) {
      const std::size_t stop = rest.find(u'\n', start);
      lines.push_back(u"    " + rest.substr(start, stop == std::u16string::npos ? std::u16string::npos : stop - start));
      if (stop == std::u16string::npos) break;
      start = stop + 1;
    }
  }
  return lines;
}

}  // namespace torva
