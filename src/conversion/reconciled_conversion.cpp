#include "conversion/reconciled_conversion.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "conversion/batch_execution.h"
#include "conversion/batch_progress.h"
#include "conversion/conversion_plan.h"
#include "conversion/conversion_record.h"
#include "conversion/conversion_report.h"
#include "conversion/conversion_script.h"
#include "conversion/server_queries.h"
#include "platform/batch_watch.h"
#include "platform/error.h"
#include "platform/platform.h"

#ifndef TORVA_PROGRAM_VERSION
#error "the build defines TORVA_PROGRAM_VERSION"
#endif

namespace torva {

using platform::Field;
namespace {

using Result = ConversionOutcome::Result;

// How many differing pairs the message names; the report has them all.
constexpr std::size_t kNamedPairs = 3;

// "User does not have permission to perform this action.": what adding a
// database-level property answers a login without ALTER on the database.
constexpr int kPermissionDeniedError = 15247;

// The amount's digits without sign, leading zeros or trailing decimal zeros,
// and its sign; "" stands for zero.
std::pair<bool, std::u16string> Canonical(const std::u16string& amount) {
  std::u16string text = amount;
  bool negative = false;
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
    negative = text[0] == u'-';
    text.erase(0, 1);
  }
  if (text.find(u'.') != std::u16string::npos) {
    while (!text.empty() && text.back() == u'0') text.pop_back();
    if (!text.empty() && text.back() == u'.') text.pop_back();
  }
  std::size_t first = 0;
  while (first < text.size() && text[first] == u'0') ++first;
  text.erase(0, first);
  return {negative && !text.empty(), text};
}

// A session on `connection`, open already, when given; else on a connection
// of its own from ServerConnectionString.
std::unique_ptr<platform::DbSession> OpenSession(platform::DbConnection* connection) {
  std::unique_ptr<platform::DbSession> session = platform::Db().CreateSession();
  if (connection != nullptr) {
    session->OpenOn(*connection);
  } else {
    session->Open(ServerConnectionString);
  }
  return session;
}

// A totals entry for each pair, in the batch's order; each table keeps where
// its columns' entries are.
std::vector<ColumnTotals> TotalsEntries(std::vector<PlannedTable>& tables) {
  std::vector<ColumnTotals> totals;
  for (PlannedTable& table : tables) {
    table.totals_index.clear();
    for (const AmountColumn& column : table.columns) {
      table.totals_index.push_back(totals.size());
      totals.push_back(ColumnTotals{table.name, column.name, u"", u"", u"", u""});
    }
  }
  return totals;
}

// Each table's answer to its totals query (rows, then before and expected
// per column) into the pairs' totals.
void StoreTotalsBefore(std::vector<PlannedTable>& tables, const std::vector<platform::DbRows>& answers,
                       std::vector<ColumnTotals>& totals) {
  for (std::size_t t = 0; t < tables.size(); ++t) {
    PlannedTable& table = tables[t];
    table.rows = Field(answers[t], 0);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      ColumnTotals& pair = totals[table.totals_index[i]];
      pair.rows = table.rows;
      pair.before = Field(answers[t], 1 + 2 * i);
      pair.expected = Field(answers[t], 2 + 2 * i);
    }
  }
}

// The ids of the tables, for the queries that name them.
std::vector<std::u16string> TableIds(const std::vector<PlannedTable>& tables) {
  std::vector<std::u16string> ids;
  for (const PlannedTable& table : tables) ids.push_back(table.id);
  return ids;
}

std::u16string Seconds(int milliseconds) { return FromUtf8(std::to_string(milliseconds / 1000)); }

// The first line of a driver's diagnostic, for a sentence to the operator.
std::u16string Reason(const std::string& diagnostic) {
  return FromUtf8(diagnostic.substr(0, diagnostic.find('\n')));
}

// Two figures of the server that are the same number. A figure it did not
// give (NULL, no row) matches nothing, not even another one missing: a
// total must be read before and after to prove anything.
bool Matches(const std::u16string& expected, const std::u16string& actual) {
  return !expected.empty() && !actual.empty() && SameAmount(expected, actual);
}

// How the server answered the COMMIT.
enum class CommitAnswer { kAcknowledged, kRefused, kLost };

class Conversion {
 public:
  explicit Conversion(const ConversionOptions& options) : options_(options) {
    outcome_.small_values = options.small_values;
    outcome_.rehearsal = options.rehearsal;
    outcome_.one_pass = options.one_pass;
    if (options.small_amounts_seen) outcome_.small_amounts = *options.small_amounts_seen;
    script_ = BuildConversionScript(options.small_values);
  }

  ConversionOutcome Run() {
    try {
      session_ = OpenSession(options_.connection);
      // A conversion of a company's books takes as long as it takes.
      session_->SetCommandTimeout(0);
      // Before anything is locked: the batch's bare names must reach the
      // very tables its catalogue lists.
      const std::vector<platform::DbRows> before_lock =
          session_->QueryEach({CatalogueTablesQuery(), ConversionCatalogueQuery(), ServerCollationQuery()});
      if (!BatchCompiles(Field(before_lock[2], 0)) || !NamesResolve(before_lock)) return Finish();
      // The lock, and who and when the session is (which waits for nothing).
      const std::vector<platform::DbRows> start =
          session_->QueryEach({ConversionLockStatement(), SessionIdentityQuery()});
      if (!TakeLock(start[0]) || !ReadIdentity(start[1])) return Finish();
      // Only under the lock: the records read here would otherwise wait for
      // the uncommitted record of the conversion that holds it.
      const std::vector<platform::DbRows> locked = session_->QueryEach(
          {EarlierConversionsQuery(), ConversionCatalogueQuery(), DecimalColumnsQuery(), CatalogueTablesQuery()});
      if (!NoEarlierConversion(locked[0]) || !NamesResolve({locked[3], locked[1]})) return Finish();
      tables_ = PlanTables(locked[1], locked[2]);
      NameTables(tables_, ParseCatalogueTables(locked[3]));
      outcome_.totals = TotalsEntries(tables_);
      if (!SomethingToConvert() || !Record() || !HoldTablesAndReadTotals() || !PlanStatements() || !RunBatch() ||
          !Proven()) {
        return Finish();
      }
    } catch (const std::exception& error) {
      Fail(error.what());
      return Finish();
    }
    if (options_.rehearsal) {
      RollBackTheRehearsal();
    } else {
      CommitAndConfirm();
    }
    return Finish();
  }

 private:
  // The batch's names need a server that compares them without regard to
  // case; one pass has no variables and no cursor.
  bool BatchCompiles(const std::u16string& server_collation) {
    if (options_.one_pass || BatchCompilesUnder(server_collation)) return true;
    Refuse(Result::kRefused, ServerCollationRefusal(server_collation));
    return false;
  }

  // The answers of CatalogueTablesQuery and ConversionCatalogueQuery: every
  // table the batch converts is the one its bare name resolves to, and no
  // name needs brackets. Else refused, naming them.
  bool NamesResolve(const std::vector<platform::DbRows>& answers) {
    const std::u16string problems = NameProblems(ParseCatalogueTables(answers[0]), answers[1]);
    if (problems.empty()) return true;
    Refuse(Result::kRefused, FillText(texts::kNamesRefused, {problems}));
    return false;
  }

  // sp_getapplock answers with an integer: 0 or 1 granted, negative not.
  // Anything else (no row, NULL) is no answer at all: a protocol error, not
  // another conversion at work.
  bool TakeLock(const platform::DbRows& answer) {
    const std::optional<std::int64_t> granted = ParseInteger(Field(answer, 0));
    if (!granted) {
      throw platform::DatabaseError(FillText(texts::kNoLockAnswer, {ToUtf8(Field(answer, 0))}));
    }
    if (*granted >= 0) return true;
    Refuse(Result::kLocked, texts::kConversionRunning);
    return false;
  }

  bool NoEarlierConversion(const platform::DbRows& records) {
    if (records.empty() || options_.allow_again) return true;
    const auto& last = records.back();
    std::u16string when = last.empty() ? u"" : last[0];
    if (last.size() > 1) {
      if (const auto record = ParseConversionRecord(last[1])) when = record->date;
    }
    Refuse(Result::kAlreadyConverted, FillText(texts::kAlreadyConverted, {when}));
    return false;
  }

  // Who and where, the server's clock that names the record, and whether
  // the server runs the variant at all.
  bool ReadIdentity(const platform::DbRows& row) {
    outcome_.server = Field(row, 0);
    outcome_.database = Field(row, 1);
    outcome_.login = Field(row, 2);
    outcome_.host = Field(row, 3);
    const std::optional<platform::LocalDateTime> now = ParseDateTime(Field(row, 4));
    if (!now) {
      throw platform::DatabaseError(FillText(texts::kServerTimeUnclear, {ToUtf8(Field(row, 4))}));
    }
    outcome_.started = *now;
    outcome_.record_name = ConversionRecordName(*now);
    outcome_.server_version = Field(row, 5);
    outcome_.collation = Field(row, 6);
    session_id_ = Field(row, 7);
    if (ServerRunsVariant(outcome_.server_version, options_.small_values)) return true;
    Refuse(Result::kRefused, VariantRefusal(outcome_.server_version));
    return false;
  }

  bool SomethingToConvert() {
    if (!tables_.empty()) return true;
    Refuse(Result::kRefused, NothingToConvertText(outcome_.database, outcome_.collation));
    return false;
  }

  // The record goes in first, inside the transaction: it exists only if the
  // conversion commits, and a login that may not add it is stopped before
  // the batch instead of after it.
  bool Record() {
    ConversionRecord record;
    record.date = ConversionRecordDate(outcome_.started);
    record.variant = ConversionVariantName(options_.small_values);
    record.statements = ConversionStatementsName(options_.one_pass);
    record.version = FromUtf8(TORVA_PROGRAM_VERSION);
    record.login = outcome_.login;
    record.host = outcome_.host;
    try {
      session_->Execute(RecordConversionStatement(outcome_.record_name, ConversionRecordValue(record)));
    } catch (const platform::DatabaseError& error) {
      const std::u16string_view why = error.server_error() == kPermissionDeniedError ? texts::kRecordNeedsAlter : u"";
      Refuse(Result::kRefused, FillText(texts::kRecordRefused, {outcome_.database, why, Reason(error.what())}));
      return false;
    }
    return true;
  }

  // Every converted table locked until the commit while its totals are
  // read; a table another session holds is waited for a few seconds only.
  bool HoldTablesAndReadTotals() {
    std::vector<std::u16string> queries;
    for (const PlannedTable& table : tables_) {
      queries.push_back(HeldColumnTotalsQuery(QualifiedName(table), table.columns, options_.small_values));
    }
    std::vector<platform::DbRows> answers;
    try {
      answers = session_->QueryEach(HeldTotalsStatements(std::move(queries)));
    } catch (const platform::DatabaseError& error) {
      if (error.server_error() != kLockTimeoutError) throw;
      const std::size_t at = error.failed_statement();
      const std::u16string table = at < tables_.size() ? tables_[at].name : u"?";
      Refuse(Result::kRefused,
             FillText(texts::kTableLocked, {table, Seconds(kTableLockWaitMilliseconds), Reason(error.what())}));
      return false;
    }
    StoreTotalsBefore(tables_, answers, outcome_.totals);
    return !options_.small_values || NoNewNegatives(answers);
  }

  // The negative amounts the locked read counted, against those the
  // operator was told of: a negative that appeared since would turn into
  // 0.10 unseen. A count the server did not give proves nothing either.
  bool NoNewNegatives(const std::vector<platform::DbRows>& answers) {
    if (!options_.small_amounts_seen) return true;
    std::vector<std::u16string> grown;
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      const PlannedTable& table = tables_[t];
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const std::optional<std::int64_t> now = ParseInteger(Field(answers[t], 1 + 2 * table.columns.size() + i));
        std::int64_t seen = 0;
        for (const SmallAmounts& column : *options_.small_amounts_seen) {
          if (column.table == table.name && column.column == table.columns[i].name) seen = column.negatives;
        }
        if (!now || *now > seen) {
          grown.push_back(FillText(texts::kNegativesGrewIn,
                                   {table.name, table.columns[i].name, FromUtf8(std::to_string(seen)),
                                    now ? FromUtf8(std::to_string(*now)) : std::u16string(u"?")}));
        }
      }
    }
    if (grown.empty()) return true;
    std::u16string named;
    for (const std::u16string& item : grown) named += (named.empty() ? u"" : u"; ") + item;
    Refuse(Result::kNegativesGrew, FillText(texts::kNegativesGrew, {named}));
    return false;
  }

  // With one pass: the triggers that fire on UPDATE, read now that the
  // tables are held (none can be enabled before the statements run), and
  // what sees one change per row; then the statements.
  bool PlanStatements() {
    if (!options_.one_pass) return true;
    const std::vector<std::u16string> ids = TableIds(tables_);
    const std::vector<platform::DbRows> answers =
        session_->QueryEach({UpdateTriggersQuery(ids), TableFeaturesQuery(ids)});
    AddTriggersAndFeatures(tables_, answers[0], answers[1]);
    script_ = OnePassBatch(tables_, options_.small_values);
    return true;
  }

  bool RunBatch() {
    platform::BatchWatch* watch = options_.watch;
    platform::DbSession* session = session_.get();
    // Made only for a watch that asks it, and gone with the batch.
    std::unique_ptr<BatchProgressReader> progress;
    std::string failure;
    const auto run = [&] {
      try {
        session_->Execute(kDateFormatPrefix + script_);
      } catch (const std::exception& error) {
        failure = error.what();
      }
    };
    int signal = 0;
    if (watch != nullptr) {
      signal = watch->Watch(run, [session] { session->Cancel(); },
                            [this, &progress](std::chrono::seconds elapsed) {
                              if (progress == nullptr) {
                                progress = std::make_unique<BatchProgressReader>(
                                    session_id_, PairsWithRows(), outcome_.server_version, options_.one_pass);
                              }
                              return progress->Read(elapsed);
                            });
    } else {
      run();
    }
    progress.reset();
    if (signal != 0) {
      session_->Rollback();
      outcome_.signal = signal;
      outcome_.diagnostic = failure;
      Refuse(Result::kInterrupted, texts::kInterrupted);
      return false;
    }
    if (!failure.empty()) {
      Fail(failure);
      return false;
    }
    return true;
  }

  // The totals and row counts after the batch, and the transaction as the
  // server has it, read together right before the commit.
  bool Proven() {
    std::vector<std::u16string> queries;
    for (const PlannedTable& table : tables_) {
      queries.push_back(ColumnTotalsAfterQuery(QualifiedName(table), table.columns));
    }
    queries.push_back(TransactionStateQuery());
    const std::vector<platform::DbRows> answers = session_->QueryEach(queries);
    std::vector<std::u16string> rows_after;
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      rows_after.push_back(Field(answers[t], 0));
      for (std::size_t i = 0; i < tables_[t].columns.size(); ++i) {
        outcome_.totals[tables_[t].totals_index[i]].after = Field(answers[t], 1 + i);
      }
    }
    outcome_.finished = ParseDateTime(Field(answers.back(), 2)).value_or(outcome_.started);
    outcome_.tables = tables_;
    return TotalsAddUp(rows_after) && OneCommittableLevel(answers.back());
  }

  // Proven: a rehearsal ends here, its transaction (record and amounts)
  // rolled back, and leaves the report of what the conversion would leave.
  void RollBackTheRehearsal() {
    session_->Rollback();
    outcome_.result = Result::kRehearsed;
    outcome_.message = texts::kRehearsed;
    platform::Interface().ShowMessage(platform::MessageKind::kInformation, outcome_.message,
                                      platform::MessageButtons::kOk);
    WriteConversionReport(outcome_);
  }

  bool TotalsAddUp(const std::vector<std::u16string>& rows_after) {
    std::vector<std::u16string> differences;
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      const std::u16string& before = outcome_.totals[tables_[t].totals_index[0]].rows;
      if (Matches(before, rows_after[t])) continue;
      differences.push_back(FillText(texts::kRowsDiffer, {tables_[t].name, before, rows_after[t]}));
    }
    for (const ColumnTotals& pair : outcome_.totals) {
      if (Matches(pair.expected, pair.after)) continue;
      differences.push_back(FillText(texts::kTotalDiffers, {pair.table, pair.column, pair.expected, pair.after}));
    }
    if (differences.empty()) return true;
    std::u16string named;
    for (std::size_t i = 0; i < differences.size() && i < kNamedPairs; ++i) {
      if (!named.empty()) named += u"; ";
      named += differences[i];
    }
    if (differences.size() > kNamedPairs) {
      named += u"; ";
      named += FillText(texts::kMoreDifferences, {FromUtf8(std::to_string(differences.size() - kNamedPairs))});
    }
    session_->Rollback();
    Dump(Result::kTotalsDiffer, FillText(texts::kTotalsDiffer, {named}));
    return false;
  }

  // Only one level that can be committed is committed: with two, a COMMIT
  // would end the inner one and leave the work to be rolled back when the
  // session ends; a doomed transaction (-1) cannot be committed at all.
  bool OneCommittableLevel(const platform::DbRows& state) {
    const std::u16string levels = Field(state, 0);
    const std::u16string xact_state = Field(state, 1);
    if (levels == u"1" && xact_state == u"1") return true;
    session_->Rollback();
    Dump(Result::kTransactionState, FillText(texts::kTransactionState, {levels, xact_state}));
    return false;
  }

  void CommitAndConfirm() {
    if (options_.watch != nullptr) options_.watch->HoldSignalsToTheEnd();
    CommitAnswer answer = CommitAnswer::kAcknowledged;
    std::u16string reason;
    try {
      session_->Execute(CommitStatement());
    } catch (const platform::DatabaseError& error) {
      answer = session_->Broken() ? CommitAnswer::kLost : CommitAnswer::kRefused;
      if (answer == CommitAnswer::kRefused) {
        reason = Reason(error.what());
      } else {
        outcome_.diagnostic = error.what();
      }
    }
    // The session ends before the record is looked for: a transaction left
    // open there (a commit the server did not keep) is rolled back now, not
    // read later as committed. After a refused or lost commit its connection
    // is closed, a lent one too: the rollback a lent connection gets on its
    // way back may fail and leave the transaction open, holding the very
    // record the confirmation reads; the server ends a closed session's.
    if (answer == CommitAnswer::kAcknowledged) {
      session_->Close();
    } else {
      session_->CloseConnection();
    }
    session_.reset();
    Confirm(answer, reason);
    if (outcome_.committed()) WriteConversionReport(outcome_);
  }

  // The record, written in the same transaction, tells a new session whether
  // the conversion is in the books.
  void Confirm(CommitAnswer answer, const std::u16string& reason) {
    const std::u16string said = answer == CommitAnswer::kLost      ? std::u16string(texts::kCommitLost)
                                : answer == CommitAnswer::kRefused ? FillText(texts::kCommitRefused, {reason})
                                                                   : std::u16string(texts::kCommitAcknowledged);
    std::vector<platform::DbRows> answers;
    try {
      std::unique_ptr<platform::DbSession> check = platform::Db().CreateSession();
      check->Open(ServerConnectionString);
      // A commit still in flight is waited for, for minutes, but not for
      // ever: a transaction left open would hold the record as long as its
      // session lives.
      check->SetCommandTimeout(kConfirmationCommandSeconds);
      answers = check->QueryEach(CommittedRecordQueries(outcome_.record_name));
      check->Close();
    } catch (const std::exception& error) {
      if (!outcome_.diagnostic.empty()) outcome_.diagnostic += "\n";
      outcome_.diagnostic += error.what();
      const auto* database_error = dynamic_cast<const platform::DatabaseError*>(&error);
      if (database_error != nullptr && database_error->server_error() == kLockTimeoutError) {
        Show(Result::kCommitUnknown,
             FillText(texts::kCommitStillBlocked, {said, outcome_.record_name,
                                                   FromUtf8(std::to_string(kConfirmationLockWaitSeconds / 60))}));
      } else {
        Show(Result::kCommitUnknown, FillText(texts::kCommitUnknown, {said, outcome_.record_name}));
      }
      return;
    }
    if (answers[0].empty()) {
      Show(Result::kNotCommitted, FillText(texts::kNotCommitted, {said, outcome_.record_name}));
      return;
    }
    outcome_.result = Result::kCommitted;
    outcome_.finished = ParseDateTime(Field(answers[1], 0)).value_or(outcome_.started);
    if (answer == CommitAnswer::kAcknowledged) return;
    outcome_.message = FillText(texts::kCommittedAfterAll, {said, outcome_.record_name});
    platform::Interface().ShowMessage(platform::MessageKind::kInformation, outcome_.message,
                                      platform::MessageButtons::kOk);
  }

  void Refuse(Result result, std::u16string message) {
    session_->Rollback();
    Show(result, std::move(message));
  }

  void Show(Result result, std::u16string message) {
    outcome_.result = result;
    outcome_.message = std::move(message);
    platform::Interface().ShowMessage(platform::MessageKind::kError, outcome_.message,
                                      platform::MessageButtons::kOk);
  }

  // A failure before or in the batch is reported as a failed batch always was.
  void Fail(const std::string& diagnostic) {
    if (session_ != nullptr) session_->Rollback();
    outcome_.diagnostic = diagnostic;
    Dump(Result::kFailed, kExecutionErrorText);
  }

  void Dump(Result result, std::u16string message) {
    Show(result, std::move(message));
    outcome_.dump_file = WriteBatchDump(script_, &outcome_.dump_error);
  }

  ConversionOutcome Finish() {
    if (session_ != nullptr) session_->Close();
    return std::move(outcome_);
  }

  // The pairs in the batch's order, with the rows of their tables.
  std::vector<PairRows> PairsWithRows() const {
    std::vector<PairRows> pairs;
    for (const ColumnTotals& pair : outcome_.totals) {
      pairs.push_back({pair.table, pair.column,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(ParseInteger(pair.rows).value_or(0), 0))});
    }
    return pairs;
  }

  ConversionOptions options_;
  ConversionOutcome outcome_;
  std::u16string session_id_;
  std::u16string script_;
  std::unique_ptr<platform::DbSession> session_;
  std::vector<PlannedTable> tables_;
};

}  // namespace

bool SameAmount(const std::u16string& a, const std::u16string& b) { return Canonical(a) == Canonical(b); }

ConversionOutcome RunReconciledConversion(const ConversionOptions& options) {
  return Conversion(options).Run();
}

PreviewReading ReadPreview(bool small_values, bool one_pass, platform::DbConnection* connection) {
  std::unique_ptr<platform::DbSession> session = OpenSession(connection);
  session->SetCommandTimeout(0);
  PreviewReading reading;
  std::vector<platform::DbRows> catalogue;
  try {
    catalogue = session->QueryEach({ConversionCatalogueQuery(), DecimalColumnsQuery(), CatalogueTablesQuery()});
    reading.tables = PlanTables(catalogue[0], catalogue[1]);
  } catch (const platform::DatabaseError& error) {
    throw PreviewQueryError(texts::kCatalogueSubject, error);
  }
  const std::vector<CatalogueTable> names = ParseCatalogueTables(catalogue[2]);
  reading.name_problems = NameProblems(names, catalogue[0]);
  NameTables(reading.tables, names);
  reading.totals = TotalsEntries(reading.tables);
  std::vector<std::u16string> queries;
  for (const PlannedTable& table : reading.tables) {
    queries.push_back(ColumnTotalsBeforeQuery(QualifiedName(table), table.columns, small_values));
  }
  try {
    if (!queries.empty()) StoreTotalsBefore(reading.tables, session->QueryEach(queries), reading.totals);
  } catch (const platform::DatabaseError& error) {
    const std::size_t at = error.failed_statement();
    throw PreviewQueryError(at < reading.tables.size() ? FillText(texts::kTableTotalsSubject, {reading.tables[at].name})
                                                        : std::u16string(texts::kAllTotalsSubject),
                            error);
  }
  if (one_pass && !reading.tables.empty()) {
    try {
      const std::vector<std::u16string> ids = TableIds(reading.tables);
      const std::vector<platform::DbRows> answers =
          session->QueryEach({UpdateTriggersQuery(ids), TableFeaturesQuery(ids)});
      AddTriggersAndFeatures(reading.tables, answers[0], answers[1]);
    } catch (const platform::DatabaseError& error) {
      throw PreviewQueryError(texts::kPlanSubject, error);
    }
  }
  session->Close();
  return reading;
}

std::vector<ColumnTotals> ReadExpectedTotals(bool small_values, platform::DbConnection* connection) {
  return ReadPreview(small_values, false, connection).totals;
}

bool ServerRunsVariant(const std::u16string& version, bool small_values) {
  if (!small_values) return true;
  const std::optional<int> major = MajorVersion(version);
  // A version the program cannot read is left for the server to judge.
  return !major || *major >= 11;
}

std::u16string VariantRefusal(const std::u16string& version) {
  return FillText(texts::kVariantRefused, {version});
}

namespace {

// Whether a collation compares names with regard to case.
bool CaseSensitive(const std::u16string& collation) {
  const std::u16string upper = UpperAscii(collation);
  return upper.find(u"_CS") != std::u16string::npos || upper.find(u"_BIN") != std::u16string::npos;
}

}  // namespace

bool BatchCompilesUnder(const std::u16string& collation) { return !CaseSensitive(collation); }

std::u16string ServerCollationRefusal(const std::u16string& collation) {
  return FillText(texts::kServerCollationRefused, {collation});
}

std::u16string NothingToConvertText(const std::u16string& database, const std::u16string& collation) {
  std::u16string text = FillText(texts::kNothingToConvert, {database});
  if (CaseSensitive(collation)) text += FillText(texts::kCaseSensitiveCollation, {collation});
  return text + texts::kNothingConverted;
}

}  // namespace torva
