#pragma once
// The checks before a conversion: the three recommendations of the window
// (a backup, nobody else connected, only one conversion) asked of the server,
// read-only, on a connection of their own from ServerConnectionString or on
// one that is open. A check the server refuses counts as a risk, never as a
// pass.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion/log_room.h"
#include "conversion/small_amounts.h"
#include "platform/database.h"

namespace torva {

// What the checks are for: the conversion about to run, or a preview.
struct CheckOptions {
  bool small_values = false;  // count the amounts that variant turns into 0.10
  bool one_pass = false;      // judge the log for one UPDATE per table
  bool both_variants = false;  // say the log's estimate for both (a preview)
};

struct PreflightFinding {
  bool risk = false;
  // One sentence for the operator; further lines (the sessions found, the
  // earlier conversions) follow it after "\n".
  std::u16string text;
};

struct PreflightReport {
  // The last full backup, the other sessions, the earlier conversions, room
  // in the transaction log, and with small_values the amounts below 10000:
  // one finding each, in that order.
  std::vector<PreflightFinding> findings;
  // A committed conversion of this database is on record.
  bool earlier_conversion = false;
  // Another conversion of this database is running now (it holds the lock).
  bool conversion_running = false;
  // SERVERPROPERTY('ProductVersion'), the database's collation and name;
  // empty when the server did not tell.
  std::u16string server_version;
  std::u16string collation;
  std::u16string database;
  // SERVERPROPERTY('Collation'): the instance's, which the batch's
  // variable and cursor names follow.
  std::u16string server_collation;
  // The log the conversion needs, both ways, when the server told enough.
  std::optional<LogEstimate> log_estimate;
  // With small_values: the amounts below 10000 per column, when they could
  // be counted (small_amounts_counted).
  std::vector<SmallAmounts> small_amounts;
  bool small_amounts_counted = false;

  bool HasRisk() const;
};

// Runs the checks; never raises for what the server answers or refuses.
PreflightReport RunPreflightChecks(const CheckOptions& options = {});
// The same checks on a connection to that server that is open already (the
// console's, which logged in a moment before), sparing a login.
PreflightReport RunPreflightChecksOn(platform::DbConnection& connection, const CheckOptions& options = {});

// How the window runs them; tests put their own in its place.
using PreflightCheck = std::function<PreflightReport(const CheckOptions&)>;

// The text of the window's warning box: the risks found, and the question
// whether to go on all the same.
std::u16string RiskWarningText(const PreflightReport& report);

// The findings as the console prints them, one entry per line: risks marked.
std::vector<std::u16string> FindingLines(const PreflightReport& report);

// The judgements of the answers, kept apart from the queries so that every
// case can be tried without a server.

// `answer` is that of LastFullBackupQuery; `last_conversion` the date and
// time ("yyyy-mm-dd hh:mm:ss") of the last conversion on record, empty when
// there is none.
PreflightFinding JudgeBackup(const platform::DbRows& answer, const std::u16string& last_conversion);

// `permitted` is the answer of ViewServerStateQuery, `sessions` that of
// OtherSessionsQuery (not asked without the permission).
PreflightFinding JudgeSessions(const platform::DbRows& permitted, const platform::DbRows& sessions);

// `records` is the answer of EarlierConversionsQuery.
PreflightFinding JudgeEarlierConversions(const platform::DbRows& records);

// The log's finding: the estimate against the room left (RoomLeft), with
// `reuse` the answer of LogReuseQuery. One pass judges the estimate of one
// UPDATE per table, else the batch's; `both` says both estimates.
PreflightFinding JudgeLog(const LogEstimate& estimate, const LogRoom& room, const platform::DbRows& reuse,
                          bool one_pass, bool both);

// The finding of the amounts below 10000 (small-values variant): a risk when
// any is negative or zero, with a line per column that has any.
PreflightFinding JudgeSmallAmounts(const std::vector<SmallAmounts>& columns);

// Whether a server of this version offers sys.dm_os_volume_stats (SQL
// Server 2008 R2 SP1, 10.50.2500, and later).
bool ServerHasVolumeStats(const std::u16string& version);

// The date and time of a conversion from its record's name
// (TORVA_CONVERSION_yyyymmdd_hhmmss) as "yyyy-mm-dd hh:mm:ss"; empty for a
// name of another form.
std::u16string ConversionTimeOfRecord(const std::u16string& name);

// "no se pudo verificar: <reason>", the way a refused check is told.
PreflightFinding Unverified(const std::u16string& subject, const std::string& reason);

}  // namespace torva
