#pragma once
// The conversion of a database as one proven transaction, on one connection:
// the application lock, the records of earlier conversions read again under
// it, the expected totals of every converted column, the batch, the actual
// totals, and only when every pair adds up, the record and the commit.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion_plan.h"
#include "conversion/small_amounts.h"

#include "platform/batch_watch.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/error.h"

namespace torva {

// One converted column: its rows and totals as the server gave them.
struct ColumnTotals {
  std::u16string table;
  std::u16string column;
  std::u16string rows;      // of the table, before the batch
  std::u16string before;    // the column's total before the batch
  std::u16string expected;  // the total the conversion must leave
  std::u16string after;     // the total it left (empty until read)
};

// Whether two totals as the server writes them are the same number: signs,
// leading zeros and trailing decimal zeros aside ("1.50" is "01.5").
bool SameAmount(const std::u16string& a, const std::u16string& b);

struct ConversionOptions {
  bool small_values = false;
  // Run even when the database records an earlier conversion.
  bool allow_again = false;
  // An open connection to carry the conversion, which then needs no login of
  // its own; without one it logs in with ServerConnectionString. Either way
  // the commit is confirmed on a new connection.
  platform::DbConnection* connection = nullptr;
  // A rehearsal: everything up to the commit, proof included, then a
  // rollback instead: whether the conversion would commit, on the real data,
  // changing nothing.
  bool rehearsal = false;
  // What shows the batch running and takes an interrupt of it (the
  // interface's watch, made for this run); none: the batch runs unwatched.
  platform::BatchWatch* watch = nullptr;
  // One UPDATE per table that sets all of its converted columns, instead of
  // the batch's one per column (a table with an UPDATE trigger keeps one
  // per column).
  bool one_pass = false;
  // With small_values: the amounts below 10000 the operator was told of
  // before confirming. The locked read counts the negatives again and
  // refuses when there are more. Nothing: not counted, not compared.
  std::optional<std::vector<SmallAmounts>> small_amounts_seen = std::nullopt;
};

struct ConversionOutcome {
  enum class Result {
    kCommitted,          // converted, proven, recorded, committed, and the record read back
    kRehearsed,          // a rehearsal that proved everything and rolled back
    kLocked,             // another conversion holds the lock: nothing sent
    kAlreadyConverted,   // an earlier conversion is recorded: nothing sent
    kRefused,            // refused before the batch (nothing to convert, the record
                         // not allowed, a table locked, a server too old): nothing sent
    kFailed,             // an error before or in the batch: rolled back, dumped
    kTotalsDiffer,       // the batch ran but did not add up: rolled back, dumped
    kTransactionState,   // the batch ran, but not in one committable level: rolled back, dumped
    kNegativesGrew,      // more negative amounts under the lock than the operator was told of:
                         // refused before the batch, nothing sent
    kInterrupted,        // stopped by a signal during the batch: rolled back
    kNotCommitted,       // the commit was refused, lost or not kept: a new session finds no record
    kCommitUnknown,      // committed or not, a new session could not tell
  };
  Result result = Result::kFailed;
  // What the operator is told (already shown through the user interface).
  std::u16string message;
  std::string diagnostic;  // the driver's own words, when there are any
  std::u16string dump_file;
  std::exception_ptr dump_error;  // the dump could not be written
  int signal = 0;                 // with kInterrupted

  // The target as the server named it, and the conversion's frame, in the
  // server's time.
  std::u16string server, database, login, host;
  std::u16string server_version, collation;
  std::u16string record_name;
  bool small_values = false;
  bool rehearsal = false;
  bool one_pass = false;
  platform::LocalDateTime started, finished;
  std::vector<ColumnTotals> totals;
  // The tables as converted: their schemas, and with one pass their
  // triggers and what saw one change per row.
  std::vector<PlannedTable> tables;
  // With small_values: the amounts below 10000 per column, as counted
  // before the question.
  std::vector<SmallAmounts> small_amounts;

  // The accountant's report after a commit; report_error when it could not
  // be written (the conversion stays committed).
  std::u16string report_file;
  std::exception_ptr report_error;

  bool committed() const { return result == Result::kCommitted; }
  // Converted for good, or proven by a rehearsal: what has a report.
  bool proven() const { return result == Result::kCommitted || result == Result::kRehearsed; }
};

// Whether a server of this version ("major.minor.build.revision", as
// SERVERPROPERTY('ProductVersion') gives it) runs the batch of the variant:
// the small-values variant uses IIF, which exists from SQL Server 2012
// (major version 11) on.
bool ServerRunsVariant(const std::u16string& version, bool small_values);

// Why a server of that version cannot run the small-values variant, for the
// operator.
std::u16string VariantRefusal(const std::u16string& version);

// Whether the batch compiles on a server whose instance collation is
// `collation`: it declares @FieldName and uses @fieldName, declares the
// cursor MCursorCA and opens McursorCA, so it needs names compared without
// regard to case. A collation the program cannot read is left for the
// server to judge.
bool BatchCompilesUnder(const std::u16string& collation);

// Why the batch is refused on such a server, for the operator.
std::u16string ServerCollationRefusal(const std::u16string& collation);

// Why there is nothing to convert in `database`: the usual causes, and the
// collation when it compares case-sensitively (the batch's LIKE 'sa%' then
// misses the suite's upper-case tables).
std::u16string NothingToConvertText(const std::u16string& database, const std::u16string& collation);

// Runs the conversion. Every failure is reported to
// the operator through the user interface and kept in the outcome; nothing
// is raised.
ConversionOutcome RunReconciledConversion(const ConversionOptions& options);

// A query of ReadExpectedTotals that failed: what it read, for the operator
// ("el catálogo ...", "los totales de la tabla SAFACT"), and the driver's
// words as what().
class PreviewQueryError : public platform::DatabaseError {
 public:
  PreviewQueryError(std::u16string subject, const platform::DatabaseError& cause)
      : platform::DatabaseError(cause), subject_(std::move(subject)) {}
  const std::u16string& subject() const { return subject_; }

 private:
  std::u16string subject_;
};

// What a conversion would touch, read without changing anything.
struct PreviewReading {
  // The rows and totals of every pair, with the totals it would leave.
  std::vector<ColumnTotals> totals;
  // The tables with their schemas and rows; with one pass, their triggers
  // and what sees one change per row.
  std::vector<PlannedTable> tables;
  // Why the conversion would refuse the tables' names (NameProblems);
  // empty when it would not.
  std::u16string name_problems;
};

// Reads it on `connection`, open already, when given, else on a connection
// of its own. Raises PreviewQueryError naming the query that failed,
// DatabaseError when no session could be opened.
PreviewReading ReadPreview(bool small_values, bool one_pass, platform::DbConnection* connection = nullptr);

// The totals of ReadPreview alone.
std::vector<ColumnTotals> ReadExpectedTotals(bool small_values, platform::DbConnection* connection = nullptr);

}  // namespace torva
