#pragma once
// The peer's answers to the checks before a conversion, as a server would
// give them: by default a recent full backup, the permission to see the
// other sessions, none of them, no earlier conversion, and a log with room
// to spare, which is a server without any risk. Tests change one answer to
// show one risk; a rule that fails a check's query, added afterwards, wins
// over its rows. The earlier conversions are properties the peer's model
// holds (added once), the collation and version its own.

#include <string>
#include <vector>

#include "tds_peer.h"

namespace torva::test {

struct PreflightAnswers {
  std::u16string last_backup = u"2026-03-07 13:00:00";  // empty: never backed up
  std::u16string backup_device = u"D:\\RESPALDOS\\ADMDB.BAK";
  bool backup_copy_only = false;
  std::u16string server_now = u"2026-03-07 14:00:00";
  // true: the backups are those the peer's model holds (AddBackup), on its
  // clock; last_backup and server_now are not used.
  bool backups_from_server = false;
  bool view_server_state = true;
  std::vector<std::vector<std::u16string>> other_sessions;  // login, host, program
  std::vector<std::vector<std::u16string>> records;         // name, value
  // The converted tables for the log's estimate (id, rows, converted
  // columns, bytes of their before and after images per row, 1 with an
  // UPDATE trigger) and their nonclustered indexes holding converted columns
  // (table id, index id, converted columns, row bytes).
  std::vector<std::vector<std::u16string>> log_tables = {{u"1001", u"3", u"2", u"44", u"0"},
                                                         {u"1002", u"2", u"1", u"18", u"0"}};
  std::vector<std::vector<std::u16string>> log_indexes;
  // The log files (file id, size, max_size, growth, is_percent_growth, space
  // used; in 8 KB pages): 512 MB, 8 MB used, growing without a maximum.
  std::vector<std::vector<std::u16string>> log_files = {{u"2", u"65536", u"-1", u"8192", u"0", u"1024"}};
  // sys.dm_db_log_space_usage (total, used bytes), asked with VIEW SERVER
  // STATE only; refused without it, as a server refuses it.
  std::vector<std::u16string> log_space_usage = {u"536870912", u"8388608"};
  // The volume of each log file (file id, volume id, free bytes).
  std::vector<std::vector<std::u16string>> log_volumes = {{u"2", u"C:\\", u"85899345920"}};
  bool accelerated_recovery = false;
  std::u16string recovery = u"FULL";
  std::u16string log_reuse_wait = u"NOTHING";
};

void AnswerPreflight(TdsPeer& peer, const PreflightAnswers& answers = {});

// How many batches carried `query`.
int BatchesWith(const TdsPeer& peer, const std::u16string& query);

}  // namespace torva::test
