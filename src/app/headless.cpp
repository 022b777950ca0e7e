#include "app/headless.h"

#include <cstdio>
#include <exception>
#include <map>
#include <memory>

#include "app/data_module.h"
#include "app/target_report.h"
#include "common/settings.h"
#include "common/unicode.h"
#include "config/connection.h"
#include "conversion/batch_execution.h"
#include "conversion/conversion_script.h"
#include "conversion/conversion_window.h"
#include "conversion/preflight.h"
#include "platform/platform.h"

namespace torva {
namespace {

void Say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// A table name as an identifier the server cannot misread.
std::u16string Bracketed(const std::u16string& name) {
  std::u16string quoted = u"[";
  for (char16_t c : name) {
    quoted += c;
    if (c == u']') quoted += u']';
  }
  return quoted + u"]";
}

int Execute(const CommandLine& command_line) {
  SayTarget(command_line.small_values);
  const PreflightReport checks = RunPreflightChecks();
  SayFindings(checks);
  if (checks.earlier_conversion && !command_line.again) {
    Say("Conversión cancelada: esta base de datos ya fue convertida (--again la convierte otra vez).");
    return kExitAlreadyConverted;
  }
  platform::Ui& ui = platform::Interface();
  if (ui.ShowMessage(platform::MessageKind::kConfirmation, kConfirmationText,
                     platform::MessageButtons::kYesNo) != platform::MessageAnswer::kYes) {
    Say("Conversión cancelada: no se confirmó (--yes confirma sin preguntar).");
    return kExitCancelled;
  }
  const BatchOutcome outcome = RunSqlBatch(BuildConversionScript(command_line.small_values));
  if (outcome.failed) {
    Say(outcome.diagnostic);
    if (outcome.dump_error) {
      // The server's reason first, then why there is no dump to look at.
      try {
        std::rethrow_exception(outcome.dump_error);
      } catch (const std::exception& error) {
        Say(error.what());
      }
    } else {
      Say("Lote guardado en: " + platform::Files().DisplayName(outcome.dump_file));
    }
    return kExitBatchFailed;
  }
  ui.ShowMessage(platform::MessageKind::kPlain, kProcessDoneText, platform::MessageButtons::kOk);
  return kExitDone;
}

int Preview() {
  SayTarget(std::nullopt);
  SayFindings(RunPreflightChecks());
  std::unique_ptr<platform::DbCommand> command = platform::Db().CreateCommand();
  command->SetConnectionString(ServerConnectionString);
  command->ClearParameters();
  command->SetParamCheck(false);
  command->SetCommandTimeout(0);
  command->SetCommandText(CatalogueQuery());
  const platform::DbRows pairs = command->ExecuteQuery();
  std::map<std::u16string, std::u16string> rows_of_table;
  for (const auto& pair : pairs) {
    if (pair.size() < 2 || rows_of_table.count(pair[0]) > 0) continue;
    command->SetCommandText(u"SELECT COUNT_BIG(*) FROM " + Bracketed(pair[0]));
    const platform::DbRows count = command->ExecuteQuery();
    rows_of_table[pair[0]] = count.empty() || count[0].empty() ? u"?" : count[0][0];
  }
  for (const auto& pair : pairs) {
    if (pair.size() < 2) continue;
    std::printf("%s\t%s\t%s\n", ToUtf8(pair[0]).c_str(), ToUtf8(pair[1]).c_str(),
                ToUtf8(rows_of_table[pair[0]]).c_str());
  }
  std::fflush(stdout);
  return kExitDone;
}

}  // namespace

std::u16string CatalogueQuery() {
  const std::u16string script = BuildConversionScript(false);
  const std::size_t start = script.find(u"SELECT ");
  const std::u16string_view end_marker = u"ORDER BY A.Name, B.Name";
  const std::size_t end = script.find(end_marker, start);
  return script.substr(start, end + end_marker.size() - start);
}

int RunHeadless(const CommandLine& command_line) {
  auto data_module = std::make_unique<TfmDataM>();
  ConnectOutcome outcome;
  const bool connected = ConnectToServer(fmDataM->SrvConnection(), u"ADMIN", &outcome);
  int exit_code = kExitDone;
  if (!connected) {
    if (!outcome.diagnostic.empty()) Say(outcome.diagnostic);
    exit_code = outcome.result == ConnectOutcome::Result::kNoConfiguration ? kExitNoConfiguration
                                                                            : kExitNoConnection;
  } else if (command_line.mode == Mode::kPreview) {
    exit_code = Preview();
  } else {
    exit_code = Execute(command_line);
  }
  return exit_code;
}

}  // namespace torva
