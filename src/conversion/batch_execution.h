#pragma once
// Runs one T-SQL batch on the server named by ServerConnectionString, on a
// connection of its own. A failure is reported to the operator and the batch
// dumped to TempoPath; the caller carries on as after a success.

#include <exception>
#include <string>

#include "platform/clock.h"

namespace torva {

// Every batch runs behind this line, so that date literals read year first.
inline constexpr char16_t kDateFormatPrefix[] = u"SET DATEFORMAT YMD \r";
inline constexpr char16_t kExecutionErrorText[] = u"ERROR EN LA EJECUCION DEL COMANDO";

// An empty batch does nothing. The batch runs as one transaction without a
// time limit: committed when all of it succeeded, rolled back otherwise, so a
// failed conversion leaves every amount as it was. Only a dump that cannot
// be written (platform::FileError, after the error box) and failures before
// execution reach the caller.
void ExecuteSqlBatch(std::u16string batch);

// What became of a batch, for those who report more than the operator's
// message (the command line does).
struct BatchOutcome {
  bool failed = false;
  std::string diagnostic;       // the driver's own words
  std::u16string dump_file;     // where the failed batch was written
  // The file error when the dump could not be written (then no dump exists).
  std::exception_ptr dump_error;
};
// ExecuteSqlBatch, telling what became of the batch: a dump that cannot be
// written is kept in the outcome instead of raised, so that the caller can
// report the driver's diagnostic before it.
BatchOutcome RunSqlBatch(std::u16string batch);

// Writes the failed batch (without the prefix) to its dump, named from the
// clock read now, and gives the name. When the file cannot be written the
// FileError goes to *error and no dump exists.
std::u16string WriteBatchDump(const std::u16string& batch, std::exception_ptr* error);

// The dump's name for a failure at `when`: TempoPath + "ERRORQRY" + mmdd_hh_nn + ".SQL".
std::u16string DumpFileName(const platform::LocalDateTime& when);

}  // namespace torva
