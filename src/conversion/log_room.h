#pragma once
// How much transaction log a conversion needs, and how much room the log has
// left for it. The conversion is one transaction: nothing it logs can be
// reused before the commit, and the server reserves about as much again to
// be able to roll it back. What counts is the room left, not the log's
// size: the space not used yet, and what the files can still grow, each up
// to its maximum and all of one volume together up to that volume's free
// space.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"

namespace torva {

// The estimate's assumptions (the README states them).
// Every rewrite of a row logs one record of about this many bytes besides
// the before and after images of the values it changes.
inline constexpr std::int64_t kLogRecordBytes = 100;
// A changed row of a nonclustered index is logged as the old row deleted and
// the new one inserted.
inline constexpr int kIndexRecordsPerChange = 2;
// What the server reserves to roll the transaction back, in percent of what
// it logged.
inline constexpr int kRollbackReservePercent = 100;
// Added on top, for what the estimate does not see (page splits, the
// statements' own bookkeeping).
inline constexpr int kLogMarginPercent = 10;

// A table the conversion rewrites: one row of LogTablesQuery.
struct LogTable {
  std::u16string id;
  std::int64_t rows = 0;
  int columns = 0;                   // converted columns
  std::int64_t image_bytes = 0;      // the before and after images of all of them, per row
  bool update_trigger = false;       // one pass keeps one statement per column there
};

// A nonclustered index that holds converted columns (as key or included
// columns): one row of LogIndexesQuery.
struct LogIndex {
  std::u16string table_id;
  int converted_columns = 0;
  std::int64_t row_bytes = 0;  // the width of one of its rows
};

struct LogEstimate {
  std::int64_t per_column = 0;  // bytes, the batch: one UPDATE per column
  std::int64_t one_pass = 0;    // bytes, one UPDATE per table
  std::int64_t per_column_rewrites = 0;  // rows rewritten, once per statement
  std::int64_t one_pass_rewrites = 0;
};

std::vector<LogTable> ParseLogTables(const platform::DbRows& rows);
std::vector<LogIndex> ParseLogIndexes(const platform::DbRows& rows);

// Per statement and rewritten row: one record and the images of the
// values it changes, and two index records for every nonclustered index
// holding a changed column; the whole with the rollback reserve and the
// margin.
LogEstimate EstimateLog(const std::vector<LogTable>& tables, const std::vector<LogIndex>& indexes);

// A log file: one row of LogFilesQuery. Sizes in 8 KB pages.
struct LogFile {
  std::u16string id;
  std::int64_t pages = 0;
  std::int64_t max_pages = -1;  // -1: no maximum of its own
  std::int64_t growth = 0;      // 0: it does not grow
  std::optional<std::int64_t> used_pages;  // FILEPROPERTY(name, 'SpaceUsed'), when it answered
};

// The volume a log file lies on: one row of LogVolumesQuery. A server on
// Linux names no volume: its files are taken as one.
struct LogVolume {
  std::u16string file_id;
  std::u16string volume_id;
  std::optional<std::int64_t> free_bytes;
};

std::optional<std::vector<LogFile>> ParseLogFiles(const platform::DbRows& rows);
std::vector<LogVolume> ParseLogVolumes(const platform::DbRows& rows);

struct LogRoom {
  bool known = false;
  std::string why_unknown;  // when not known: for the operator
  std::int64_t size = 0;         // bytes, all files now
  std::int64_t free_inside = 0;  // bytes not used yet
  std::int64_t growth = 0;       // bytes the files can still grow
  std::int64_t room() const { return free_inside + growth; }
};

// `used_bytes` is sys.dm_db_log_space_usage's, when it answered; else the
// files' own used pages count. `volumes` is nullopt when the volumes' free
// space could not be read, `volumes_unknown` saying why: a file that grows
// without a maximum then leaves the room unknown.
LogRoom RoomLeft(const std::vector<LogFile>& files, std::optional<std::int64_t> used_bytes,
                 const std::optional<std::vector<LogVolume>>& volumes, const std::string& volumes_unknown);

}  // namespace torva
