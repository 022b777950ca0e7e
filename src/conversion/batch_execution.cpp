#include "conversion/batch_execution.h"

#include <exception>
#include <memory>
#include <utility>

#include "common/date_format.h"
#include "common/settings.h"
#include "common/string_list.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {

std::u16string DumpFileName(const platform::LocalDateTime& when) {
  return TempoPath + u"ERRORQRY" + FormatDateTime(u"mmdd_hh_nn", when) + u".SQL";
}

std::u16string WriteBatchDump(const std::u16string& batch, std::exception_ptr* error) {
  StringList dump;
  dump.SetText(batch);
  const std::u16string name = DumpFileName(platform::LocalClock().Now());
  try {
    dump.SaveWholeToFile(name);
  } catch (const platform::FileError&) {
    *error = std::current_exception();
  }
  return name;
}

void ExecuteSqlBatch(std::u16string batch) {
  const BatchOutcome outcome = RunSqlBatch(std::move(batch));
  if (outcome.dump_error) std::rethrow_exception(outcome.dump_error);
}

BatchOutcome RunSqlBatch(std::u16string batch) {
  BatchOutcome outcome;
  if (batch.empty()) return outcome;
  std::unique_ptr<platform::DbCommand> command = platform::Db().CreateCommand();
  command->SetConnectionString(ServerConnectionString);
  command->ClearParameters();
  command->SetParamCheck(false);
  // A conversion of a company's books takes as long as it takes: a time
  // limit would stop it part-way. The transaction makes a stop of any other
  // kind leave nothing half converted.
  command->SetCommandTimeout(0);
  command->SetInTransaction(true);
  command->SetCommandText(kDateFormatPrefix + batch);
  try {
    command->Execute();
  } catch (const std::exception& error) {
    outcome.failed = true;
    outcome.diagnostic = error.what();
    platform::Interface().ShowMessage(platform::MessageKind::kError, kExecutionErrorText,
                                      platform::MessageButtons::kOk);
    // The time is read after the operator closed the box, as the name says
    // when the failure was acknowledged.
    outcome.dump_file = WriteBatchDump(batch, &outcome.dump_error);
  }
  command->SetCommandText(std::u16string());
  return outcome;
}

}  // namespace torva
