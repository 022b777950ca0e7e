/*
 * Loads a test peer with the answers a server would give to the checks before a conversion, and
 * counts the batches that carried a given query. AnswerPreflight binds rows to each check's query
 * text, sets the model's VIEW SERVER STATE permission to match, and adds to the model's ADMDB any
 * earlier-conversion property it lacks. Without the permission, the statements that read the two
 * server-state views fail with error 300 instead of getting rows.
 */
#include "tds_peer_preflight.h"

#include <algorithm>

#include "conversion/server_queries.h"

namespace torva::test {

void AnswerPreflight(TdsPeer& peer, const PreflightAnswers& answers) {
  // Each query is its own needle: no rule answers a batch it was not made for.
  if (!answers.backups_from_server) {
    std::vector<std::vector<std::u16string>> backup;
    // An empty last_backup leaves the backup query with no row at all, which is the answer for a
    // database never backed up.
    if (!answers.last_backup.empty()) {
      backup.push_back({answers.last_backup, answers.server_now, answers.backup_device,
                        answers.backup_copy_only ? u"1" : u"0"});
    }
    peer.SetRows(LastFullBackupQuery(), {u"finished", u"now", u"device", u"copy_only"}, backup);
  }
  // The model too: what else asks for the permission, and the views it
  // opens, agree with the checks.
  peer.GrantViewServerState(answers.view_server_state);
  peer.SetRows(ViewServerStateQuery(), {u"permitted"}, {{answers.view_server_state ? u"1" : u"0"}});
  peer.SetRows(OtherSessionsQuery(), {u"login", u"host", u"program"}, answers.other_sessions);
  const std::vector<ExtendedProperty> held = peer.ExtendedProperties(u"ADMDB");
  for (const auto& record : answers.records) {
    // A record whose name the model already holds is skipped, so answering twice leaves one
    // property per name; a record with only a name gets an empty value.
    const bool known = std::any_of(held.begin(), held.end(), [&](const auto& p) { return p.name == record[0]; });
    if (!known) peer.AddExtendedProperty(u"ADMDB", record[0], record.size() > 1 ? record[1] : u"");
  }
  peer.SetRows(LogTablesQuery(), {u"id", u"rows", u"columns", u"bytes", u"trigger"}, answers.log_tables);
  peer.SetRows(LogIndexesQuery(), {u"table", u"index", u"converted", u"bytes"}, answers.log_indexes);
  peer.SetRows(LogFilesQuery(), {u"file_id", u"size", u"max_size", u"growth", u"is_percent_growth", u"used"},
               answers.log_files);
  peer.SetRows(LogReuseQuery(), {u"recovery_model_desc", u"log_reuse_wait_desc"},
               {{answers.recovery, answers.log_reuse_wait}});
  peer.SetRows(AcceleratedRecoveryQuery(), {u"accelerated"}, {{answers.accelerated_recovery ? u"1" : u"0"}});
  // The server's views of its own state answer only with the permission.
  if (answers.view_server_state) {
    peer.SetRows(LogSpaceUsageQuery(), {u"total", u"used"}, {answers.log_space_usage});
    peer.SetRows(LogVolumesQuery(), {u"file_id", u"volume_id", u"available_bytes"}, answers.log_volumes);
  } else {
    // No rows are bound to these two views here; any statement whose text contains either query
    // fails with error 300 instead.
    for (const std::u16string& view : {LogSpaceUsageQuery(), LogVolumesQuery()}) {
      peer.FailStatementsContaining(view, 300,
                                    u"VIEW SERVER STATE permission was denied on object 'server', database 'master'.");
    }
  }
}

int BatchesWith(const TdsPeer& peer, const std::u16string& query) {
  int count = 0;
  // A batch counts once however many times it contains the query, since find only looks for a
  // first occurrence.
  for (const std::u16string& batch : peer.batches()) count += batch.find(query) != std::u16string::npos ? 1 : 0;
  return count;
}

}  // namespace torva::test
