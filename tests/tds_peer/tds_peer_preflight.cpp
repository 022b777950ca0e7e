#include "tds_peer_preflight.h"

#include "conversion/server_queries.h"

namespace torva::test {

void AnswerPreflight(TdsPeer& peer, const PreflightAnswers& answers) {
  // Each query is its own needle: no rule answers a batch it was not made for.
  peer.SetRows(LastFullBackupQuery(), {u"finished", u"now"}, {{answers.last_backup, answers.server_now}});
  peer.SetRows(ViewServerStateQuery(), {u"permitted"}, {{answers.view_server_state ? u"1" : u"0"}});
  peer.SetRows(OtherSessionsQuery(), {u"login", u"host", u"program"}, answers.other_sessions);
  peer.SetRows(EarlierConversionsQuery(), {u"name", u"value"}, answers.records);
}

int BatchesWith(const TdsPeer& peer, const std::u16string& query) {
  int count = 0;
  for (const std::u16string& batch : peer.batches()) count += batch.find(query) != std::u16string::npos ? 1 : 0;
  return count;
}

}  // namespace torva::test
