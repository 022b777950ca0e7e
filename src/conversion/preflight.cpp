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
#include "conversion/conversion_plan.h"
#include "conversion/conversion_record.h"
#include "conversion/server_queries.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {

using platform::Field;
namespace {

// A busy server may have hundreds of sessions; the operator needs to know
// that there are some, and who the first ones are.
constexpr std::size_t kSessionsListed = 10;

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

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
  std::optional<std::vector<platform::DbRows>> AskTogether(std::vector<std::u16string> queries,
                                                           std::string* refusal = nullptr) {
    try {
      queries.front() = CheckLockWaitStatement() + u"; " + queries.front();
      return command_->ExecuteEach(queries);
    } catch (const platform::DatabaseError& error) {
      if (refusal != nullptr) *refusal = error.what();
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
                                           ServerFactsQuery(),    LogTablesQuery(),      LogIndexesQuery(),
                                           LogFilesQuery(),       LogReuseQuery()};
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

  // Queries of no check's own, together in one round trip; nothing, with
  // the server's reason, when it refused any of them.
  std::optional<std::vector<platform::DbRows>> AskEach(std::vector<std::u16string> queries, std::string* refusal) {
    return server_.AskTogether(std::move(queries), refusal);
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

PreflightFinding JudgeLog(const LogEstimate& estimate, const LogRoom& room, const platform::DbRows& reuse,
                          bool one_pass, bool both) {
  const std::u16string subject = texts::kLogSubject;
  const std::int64_t needed = one_pass ? estimate.one_pass : estimate.per_column;
  std::u16string text =
      both ? FillText(texts::kLogNeedsBoth, {subject, Megabytes(estimate.per_column), Megabytes(estimate.one_pass)})
           : FillText(texts::kLogNeeds, {subject, Megabytes(needed),
                                         one_pass ? texts::kLogOnePassWay : texts::kLogPerColumnWay});
  const std::u16string recovery = Field(reuse, 0);
  const std::u16string wait = Field(reuse, 1);
  if (!room.known) {
    return {true, text + u". " + FillText(texts::kUnverified, {subject, FromUtf8(room.why_unknown)})};
  }
  text += FillText(texts::kLogRoom, {Megabytes(room.size), Megabytes(room.free_inside), Megabytes(room.growth)});
  text += FillText(texts::kLogRecovery, {recovery, wait});
  // A log that waits for something cannot be reused before it happens; the
  // conversion's own transaction keeps all it writes until the commit, so
  // only room made before it starts counts.
  const bool waits = !wait.empty() && wait != u"NOTHING" && wait != u"CHECKPOINT";
  if (needed <= room.room()) return {false, text + FillText(texts::kLogFits, {Megabytes(room.room())})};
  text += FillText(texts::kLogTooSmall, {Megabytes(room.room())});
  if (!one_pass && !both && estimate.one_pass <= room.room()) text += texts::kLogOnePassFits;
  if (wait == u"LOG_BACKUP") {
    text += texts::kLogBackupFirst;
  } else if (waits) {
    text += FillText(texts::kLogWaitsFor, {wait});
  }
  return {true, text};
}

PreflightFinding JudgeSmallAmounts(const std::vector<SmallAmounts>& columns) {
  const SmallAmounts total = TotalOf(columns);
  std::u16string text = FillText(texts::kSmallAmountsFinding, {SmallAmountsSentence(total)});
  for (const std::u16string& line : SmallAmountsLines(columns)) text += u"\n" + line;
  return {total.negatives > 0 || total.zeros > 0, text};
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
  // Where it went, and whether it is copy-only: what the operator restores.
  std::u16string where = FillText(texts::kBackupWentTo, {Field(answer, 2).empty() ? u"?" : Field(answer, 2)});
  if (Field(answer, 3) == u"1") where += texts::kBackupCopyOnly;
  const std::optional<std::int64_t> finished_at = SecondsOf(finished);
  const std::optional<std::int64_t> now_at = SecondsOf(now);
  if (!finished_at || !now_at) {
    return Unverified(texts::kBackupSubject, FillText(texts::kBackupDateUnclear, {ToUtf8(finished), ToUtf8(now)}));
  }
  const std::optional<std::int64_t> converted_at = SecondsOf(last_conversion);
  if (converted_at && *finished_at <= *converted_at) {
    return {true, FillText(texts::kLastBackupBeforeConversion, {finished, where, last_conversion})};
  }
  if (*now_at - *finished_at > kDaySeconds) return {true, FillText(texts::kLastBackupOld, {finished, where})};
  return {false, FillText(texts::kLastBackup, {finished, where})};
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

PreflightFinding LogFinding(CheckAnswers& server, const std::u16string& version, bool view_server_state,
                            const CheckOptions& options, PreflightReport& report) {
  const std::u16string subject = texts::kLogSubject;
  std::string refusal;
  const std::optional<platform::DbRows> tables = server.Ask(LogTablesQuery(), &refusal);
  if (!tables) return Unverified(subject, refusal);
  const std::optional<platform::DbRows> indexes = server.Ask(LogIndexesQuery(), &refusal);
  if (!indexes) return Unverified(subject, refusal);
  const std::optional<platform::DbRows> files_answer = server.Ask(LogFilesQuery(), &refusal);
  if (!files_answer) return Unverified(subject, refusal);
  const std::optional<platform::DbRows> reuse = server.Ask(LogReuseQuery(), &refusal);
  if (!reuse) return Unverified(subject, refusal);
  const std::optional<std::vector<LogFile>> files = ParseLogFiles(*files_answer);
  if (!files || files->empty()) return Unverified(subject, texts::kLogSizeNotGiven);
  const std::optional<int> major = MajorVersion(version);

  // Under accelerated database recovery the log truncates during the
  // transaction and the row versions grow in the data files instead.
  if (major && *major >= 15) {
    const std::optional<platform::DbRows> accelerated = server.Ask(AcceleratedRecoveryQuery(), &refusal);
    if (accelerated && Field(*accelerated, 0) == u"1") return {false, FillText(texts::kLogAccelerated, {subject})};
  }
  report.log_estimate = EstimateLog(ParseLogTables(*tables), ParseLogIndexes(*indexes));

  // The space used: the server's own view of it needs a permission seldom
  // granted; without it, each file's used pages.
  std::optional<std::int64_t> used;
  if (view_server_state && major && *major >= 11) {
    if (const std::optional<platform::DbRows> usage = server.Ask(LogSpaceUsageQuery(), &refusal)) {
      used = Count(Field(*usage, 1));
    }
  }
  // The volumes matter only to a log that may grow.
  const bool grows = std::any_of(files->begin(), files->end(), [](const LogFile& file) { return file.growth != 0; });
  std::optional<std::vector<LogVolume>> volumes;
  std::string volumes_unknown;
  if (grows && !ServerHasVolumeStats(version)) {
    volumes_unknown = FillText(texts::kNoVolumeStats, {ToUtf8(version)});
  } else if (grows && !view_server_state) {
    volumes_unknown = texts::kNoViewServerState;
  } else if (grows) {
    if (const std::optional<platform::DbRows> answer = server.Ask(LogVolumesQuery(), &volumes_unknown)) {
      volumes = ParseLogVolumes(*answer);
    }
  }
  const LogRoom room = RoomLeft(*files, used, volumes, volumes_unknown);
  return JudgeLog(*report.log_estimate, room, *reuse, options.one_pass, options.both_variants);
}

// The amounts below 10000 of every converted column, one scan per table in
// one round trip; refused: a risk that could not be verified.
PreflightFinding CountSmallAmounts(CheckAnswers& server, PreflightReport& report) {
  const std::u16string subject = texts::kSmallAmountsSubject;
  std::string refusal;
  const std::optional<platform::DbRows> pairs = server.Ask(ConversionCatalogueQuery(), &refusal);
  if (!pairs) return Unverified(subject, refusal);
  const std::optional<platform::DbRows> types = server.Ask(DecimalColumnsQuery(), &refusal);
  if (!types) return Unverified(subject, refusal);
  const std::optional<platform::DbRows> names = server.Ask(CatalogueTablesQuery(), &refusal);
  if (!names) return Unverified(subject, refusal);
  std::vector<PlannedTable> tables;
  try {
    tables = PlanTables(*pairs, *types);
  } catch (const platform::DatabaseError& error) {
    return Unverified(subject, error.what());
  }
  NameTables(tables, ParseCatalogueTables(*names));
  std::vector<std::u16string> queries;
  for (const PlannedTable& table : tables) queries.push_back(SmallAmountsQuery(QualifiedName(table), table.columns));
  std::vector<platform::DbRows> answers;
  if (!queries.empty()) {
    const std::optional<std::vector<platform::DbRows>> counted = server.AskEach(queries, &refusal);
    if (!counted) return Unverified(subject, refusal);
    answers = *counted;
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (std::size_t i = 0; i < tables[t].columns.size(); ++i) {
      const auto at = [&](std::size_t k) { return Count(Field(answers[t], 3 * i + k)); };
      const std::optional<std::int64_t> negatives = at(0), zeros = at(1), below = at(2);
      if (!negatives || !zeros || !below) return Unverified(subject, texts::kSmallAmountsNotGiven);
      report.small_amounts.push_back({tables[t].name, tables[t].columns[i].name, *negatives, *zeros, *below});
    }
  }
  report.small_amounts_counted = true;
  return JudgeSmallAmounts(report.small_amounts);
}

PreflightReport RunChecks(platform::DbConnection* open, const CheckOptions& options) {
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
  const bool view_server_state = permitted && Field(*permitted, 0) == u"1";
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
    report.server_collation = Field(*facts, 3);
  }
  report.findings.push_back(LogFinding(server, report.server_version, view_server_state, options, report));
  if (options.small_values) report.findings.push_back(CountSmallAmounts(server, report));
  return report;
}

}  // namespace

PreflightReport RunPreflightChecks(const CheckOptions& options) { return RunChecks(nullptr, options); }

PreflightReport RunPreflightChecksOn(platform::DbConnection& connection, const CheckOptions& options) {
  return RunChecks(&connection, options);
}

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
