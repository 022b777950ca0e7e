#pragma once
// The peer's answers to the checks before a conversion, as a server would
// give them: by default a recent full backup, the permission to see the
// other sessions, none of them, and no earlier conversion, which is a
// server without any risk. Tests change one answer to show one risk; a rule
// that fails a check's query, added afterwards, wins over its rows.

#include <string>
#include <vector>

#include "tds_peer.h"

namespace torva::test {

struct PreflightAnswers {
  std::u16string last_backup = u"2026-03-07 13:00:00";  // empty: never backed up
  std::u16string server_now = u"2026-03-07 14:00:00";
  bool view_server_state = true;
  std::vector<std::vector<std::u16string>> other_sessions;  // login, host, program
  std::vector<std::vector<std::u16string>> records;         // name, value
};

void AnswerPreflight(TdsPeer& peer, const PreflightAnswers& answers = {});

// How many batches carried `query`.
int BatchesWith(const TdsPeer& peer, const std::u16string& query);

}  // namespace torva::test
