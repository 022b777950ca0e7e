/*
 * Turns the rows of the log queries into tables, indexes, files and volumes, estimates the log
 * bytes of the per-column batch and of a one-pass update, and works out the room the log has left.
 * EstimateLog joins each index to its table by id. RoomLeft adds the free space inside the files
 * to what they can still grow, with that growth grouped by volume.
 */
#include "conversion/log_room.h"

#include <algorithm>
#include <map>

#include "common/program_texts.h"
#include "common/text_utils.h"

namespace torva {

using platform::Field;
namespace {

// The server's page size: the file rows give sizes and maxima in pages.
constexpr std::int64_t kPageBytes = 8192;

std::optional<std::int64_t> Count(const std::vector<std::u16string>& row, std::size_t column) {
  return ParseInteger(Field(row, column));
}

// The logged bytes and the reserve to roll them back, with the margin.
std::int64_t WithReserveAndMargin(std::int64_t logged) {
  // Integer percentages: 1000 logged bytes reserve 1000 more, giving 2000; the 10 % margin makes
  // 2200.
  const std::int64_t reserved = logged + logged * kRollbackReservePercent / 100;
  return reserved + reserved * kLogMarginPercent / 100;
}

}  // namespace

std::vector<LogTable> ParseLogTables(const platform::DbRows& rows) {
  std::vector<LogTable> tables;
  for (const auto& row : rows) {
    LogTable table;
    table.id = Field(row, 0);
    // An unreadable or negative count becomes 0, so a bad row adds nothing to the estimate instead
    // of failing the parse.
    table.rows = std::max<std::int64_t>(Count(row, 1).value_or(0), 0);
    table.columns = static_cast<int>(std::max<std::int64_t>(Count(row, 2).value_or(0), 0));
    table.image_bytes = std::max<std::int64_t>(Count(row, 3).value_or(0), 0);
    // Only the exact text "1" marks an UPDATE trigger.
    table.update_trigger = Field(row, 4) == u"1";
    tables.push_back(std::move(table));
  }
  return tables;
}

std::vector<LogIndex> ParseLogIndexes(const platform::DbRows& rows) {
  std::vector<LogIndex> indexes;
  for (const auto& row : rows) {
    LogIndex index;
    index.table_id = Field(row, 0);
    // Column 1 is not read.
    index.converted_columns = static_cast<int>(std::max<std::int64_t>(Count(row, 2).value_or(0), 0));
    index.row_bytes = std::max<std::int64_t>(Count(row, 3).value_or(0), 0);
    indexes.push_back(std::move(index));
  }
  return indexes;
}

LogEstimate EstimateLog(const std::vector<LogTable>& tables, const std::vector<LogIndex>& indexes) {
  LogEstimate estimate;
  std::int64_t per_column = 0;
  std::int64_t one_pass = 0;
  for (const LogTable& table : tables) {
    // Per row: the batch's k statements each log a record and the images of
    // its column, and change each index row once per converted column it
    // holds; one statement logs one record, the same images, and changes
    // each index row once.
    std::int64_t per_column_row = table.columns * kLogRecordBytes + table.image_bytes;
    // Example: 3 columns with 60 image bytes and one index holding 2 of them with 40-byte rows.
    // Change = 2*(100+40) = 280, so per_column_row = 300+60+560 = 920 and one_pass_row =
    // 100+60+280 = 440.
    std::int64_t one_pass_row = kLogRecordBytes + table.image_bytes;
    for (const LogIndex& index : indexes) {
      if (index.table_id != table.id) continue;
      const std::int64_t change = kIndexRecordsPerChange * (kLogRecordBytes + index.row_bytes);
      per_column_row += index.converted_columns * change;
      one_pass_row += change;
    }
    // A table with an UPDATE trigger keeps one statement per column.
    if (table.update_trigger) one_pass_row = per_column_row;
    per_column += table.rows * per_column_row;
    one_pass += table.rows * one_pass_row;
    estimate.per_column_rewrites += table.rows * table.columns;
    // Under a trigger the one-pass count rewrites each row once per column, like the batch.
    estimate.one_pass_rewrites += table.rows * (table.update_trigger ? table.columns : 1);
  }
  estimate.per_column = WithReserveAndMargin(per_column);
  estimate.one_pass = WithReserveAndMargin(one_pass);
  return estimate;
}

std::optional<std::vector<LogFile>> ParseLogFiles(const platform::DbRows& rows) {
  std::vector<LogFile> files;
  for (const auto& row : rows) {
    LogFile file;
    file.id = Field(row, 0);
    const std::optional<std::int64_t> pages = Count(row, 1), max_pages = Count(row, 2), growth = Count(row, 3);
    // A single unreadable size, maximum or growth voids the whole list, not just that file.
    if (!pages || !max_pages || !growth) return std::nullopt;
    file.pages = *pages;
    file.max_pages = *max_pages;
    file.growth = *growth;
    // Column 4 is skipped; a used count the server did not give stays nullopt.
    file.used_pages = Count(row, 5);
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<LogVolume> ParseLogVolumes(const platform::DbRows& rows) {
  std::vector<LogVolume> volumes;
  // An unreadable free space stays nullopt rather than 0.
  for (const auto& row : rows) volumes.push_back({Field(row, 0), Field(row, 1), Count(row, 2)});
  return volumes;
}

LogRoom RoomLeft(const std::vector<LogFile>& files, std::optional<std::int64_t> used_bytes,
                 const std::optional<std::vector<LogVolume>>& volumes, const std::string& volumes_unknown) {
  LogRoom room;
  std::int64_t used_pages = 0;
  bool files_tell_used = true;
  for (const LogFile& file : files) {
    room.size += file.pages * kPageBytes;
    if (file.used_pages) {
      used_pages += *file.used_pages;
    } else {
      files_tell_used = false;
    }
  }
  // The files' own pages stand in only when every file gave them and there is at least one file.
  if (!used_bytes && files_tell_used && !files.empty()) used_bytes = used_pages * kPageBytes;
  if (!used_bytes) {
    room.why_unknown = texts::kLogUsedUnknown;
    return room;
  }
  // Clamped, so a used count above the current size gives 0 free rather than a negative.
  room.free_inside = std::max<std::int64_t>(room.size - *used_bytes, 0);

  // What each file may still grow, on its volume; nullopt: without a limit
  // of its own.
  struct Growth {
    std::int64_t limited = 0;
    bool unlimited = false;
    std::optional<std::int64_t> free;
  };
  std::map<std::u16string, Growth> by_volume;
  for (const LogFile& file : files) {
    // A file that does not grow adds no growth and no volume entry.
    if (file.growth == 0) continue;
    std::u16string volume;
    std::optional<std::int64_t> free;
    if (volumes) {
      // A file with no volume row falls under the empty volume name. When several rows match, the
      // last one wins.
      for (const LogVolume& known : *volumes) {
        if (known.file_id != file.id) continue;
        volume = known.volume_id;
        free = known.free_bytes;
      }
    }
    Growth& growth = by_volume[volume];
    // Of the free spaces reported for one volume, the smallest is kept.
    if (free) growth.free = growth.free ? std::min(*growth.free, *free) : *free;
    if (file.max_pages < 0) {
      growth.unlimited = true;
    } else {
      // A maximum already below the size counts as 0. For example, 1000 pages with a maximum of
      // 1500 give 500 * 8192 = 4096000 bytes.
      growth.limited += std::max<std::int64_t>(file.max_pages - file.pages, 0) * kPageBytes;
    }
  }
  for (const auto& [volume, growth] : by_volume) {
    // Unbounded growth with no known free space cannot be sized, so the whole room stays unknown
    // and growth is not counted.
    if (growth.unlimited && !growth.free) {
      room.why_unknown = FillText(texts::kLogGrowthUnknown, {volumes_unknown});
      return room;
    }
    // The files of one volume share its free space, counted once.
    room.growth += growth.free ? (growth.unlimited ? *growth.free : std::min(growth.limited, *growth.free))
                               : growth.limited;
  }
  room.known = true;
  return room;
}

}  // namespace torva
