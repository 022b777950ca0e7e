#include "app/headless.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "app/data_module.h"
#include "app/target_report.h"
#include "common/date_format.h"
#include "common/program_texts.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "config/connection.h"
#include "config/sys_path.h"
#include "conversion/conversion_window.h"
#include "conversion/preflight.h"
#include "conversion/reconciled_conversion.h"
#include "conversion/small_amounts.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {
namespace {

void Say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The driver's words, then the dump of the batch or why there is none.
void SayDiagnosticAndDump(const ConversionOutcome& outcome) {
  if (!outcome.diagnostic.empty()) Say(outcome.diagnostic);
  if (outcome.dump_error) {
    try {
      std::rethrow_exception(outcome.dump_error);
    } catch (const std::exception& error) {
      Say(error.what());
    }
  } else if (!outcome.dump_file.empty()) {
    Say(FillText(texts::kBatchDumpedTo, {platform::Files().DisplayName(outcome.dump_file)}));
  }
}

void SayReport(const ConversionOutcome& outcome) {
  if (outcome.report_error) {
    try {
      std::rethrow_exception(outcome.report_error);
    } catch (const std::exception& error) {
      Say(FillText(texts::kReportNotWritten, {error.what()}));
    }
  } else if (!outcome.report_file.empty()) {
    Say(FillText(texts::kReportWrittenTo, {platform::Files().DisplayName(outcome.report_file)}));
  }
}

int ExitCodeOf(const ConversionOutcome& outcome) {
  using Result = ConversionOutcome::Result;
  switch (outcome.result) {
    case Result::kCommitted:
    case Result::kRehearsed:
      return kExitDone;
    case Result::kLocked:
      return kExitLocked;
    case Result::kAlreadyConverted:
      return kExitAlreadyConverted;
    case Result::kInterrupted:
      // As a shell reports a process ended by the signal.
      return 128 + outcome.signal;
    case Result::kCommitUnknown:
      return kExitCommitUnknown;
    case Result::kNegativesGrew:
      return kExitNegatives;
    case Result::kRefused:
    case Result::kFailed:
    case Result::kTotalsDiffer:
    case Result::kTransactionState:
    case Result::kNotCommitted:
      break;
  }
  return kExitBatchFailed;
}

// The table of --preview and --rehearse: a line per pair, tab-separated,
// after the header unless --no-header; `after` chooses the totals after.
void PrintTable(const CommandLine& command_line, const std::vector<ColumnTotals>& totals,
                std::u16string ColumnTotals::*after) {
  if (!command_line.no_header) std::printf("%s\n", texts::kPreviewTableHeader);
  for (const ColumnTotals& pair : totals) {
    std::printf("%s\t%s\t%s\t%s\t%s\n", ToUtf8(pair.table).c_str(), ToUtf8(pair.column).c_str(),
                ToUtf8(pair.rows).c_str(), ToUtf8(pair.before).c_str(), ToUtf8(pair.*after).c_str());
  }
  std::fflush(stdout);
}

// The checks, and what the console says before anything is asked: the
// target with the server's version, then the findings.
PreflightReport CheckAndSay(const CommandLine& command_line) {
  CheckOptions options;
  options.small_values = command_line.small_values;
  options.one_pass = command_line.one_pass;
  // A preview tells the log both ways, so that the choice is an informed one.
  options.both_variants = command_line.mode == Mode::kPreview;
  PreflightReport checks = RunPreflightChecksOn(fmDataM->SrvConnection(), options);
  SayTarget(command_line.small_values, checks.server_version,
            options.both_variants ? std::nullopt : std::optional<bool>(command_line.one_pass));
  SayFindings(checks);
  return checks;
}

// With --small-values: what the operator was told of the amounts below
// 10000, for the conversion to count again under its lock. Not counted, a
// negative found then was never told of, unless --include-negatives took
// them all in.
std::optional<std::vector<SmallAmounts>> SmallAmountsSeen(const CommandLine& command_line,
                                                          const PreflightReport& checks) {
  if (!command_line.small_values || command_line.include_negatives) return std::nullopt;
  return checks.small_amounts_counted ? checks.small_amounts : std::vector<SmallAmounts>();
}

// --execute --yes --small-values converts negative amounts into 0.10 (a
// balance in favour changes its sign) only with --include-negatives: nobody
// sees a question to answer. A rehearsal changes nothing.
bool NegativesAcknowledged(const CommandLine& command_line, const PreflightReport& checks) {
  if (!command_line.small_values || !command_line.assume_yes || command_line.include_negatives ||
      command_line.mode == Mode::kRehearse) {
    return true;
  }
  if (!checks.small_amounts_counted) {
    Say(ToUtf8(texts::kNegativesNotCounted));
    return false;
  }
  const SmallAmounts total = TotalOf(checks.small_amounts);
  if (total.negatives == 0) return true;
  Say(ToUtf8(FillText(texts::kNegativesNeedConsent, {FromUtf8(std::to_string(total.negatives))})));
  return false;
}

// A server that cannot run the chosen variant is told before anything else.
bool VariantRuns(const CommandLine& command_line, const PreflightReport& checks) {
  if (ServerRunsVariant(checks.server_version, command_line.small_values)) return true;
  Say(ToUtf8(VariantRefusal(checks.server_version)));
  return false;
}

// A server whose names compare with regard to case does not compile the
// batch: told before anything is locked. One pass has no variables and no
// cursor.
bool BatchCompiles(const CommandLine& command_line, const PreflightReport& checks) {
  return command_line.one_pass || BatchCompilesUnder(checks.server_collation);
}

// --execute, and --rehearse, which runs the same conversion to its proof and
// rolls it back instead of committing it.
int Execute(const CommandLine& command_line) {
  const bool rehearsal = command_line.mode == Mode::kRehearse;
  const PreflightReport checks = CheckAndSay(command_line);
  if (checks.conversion_running) {
    Say(ToUtf8(texts::kConversionRunning));
    return kExitLocked;
  }
  if (checks.earlier_conversion && !command_line.again) {
    Say(texts::kAlreadyConvertedCancelled);
    return kExitAlreadyConverted;
  }
  if (!VariantRuns(command_line, checks)) return kExitBatchFailed;
  if (!BatchCompiles(command_line, checks)) {
    Say(ToUtf8(ServerCollationRefusal(checks.server_collation)));
    return kExitBatchFailed;
  }
  if (!NegativesAcknowledged(command_line, checks)) return kExitNegatives;
  platform::Ui& ui = platform::Interface();
  // The amounts the variant turns into 0.10, right above the question.
  if (command_line.small_values && checks.small_amounts_counted && !command_line.assume_yes) {
    Say(ToUtf8(FillText(texts::kSmallAmountsFinding, {SmallAmountsSentence(TotalOf(checks.small_amounts))})));
  }
  if (ui.ShowMessage(platform::MessageKind::kConfirmation, rehearsal ? texts::kRehearsalConfirmation : kConfirmationText,
                     platform::MessageButtons::kYesNo) != platform::MessageAnswer::kYes) {
    Say(texts::kNotConfirmedCancelled);
    return kExitCancelled;
  }
  // Every refusal and failure has been shown through the interface already;
  // the console adds what only it can show.
  // On the connection already open: no second login.
  const auto started = std::chrono::steady_clock::now();
  ConversionOptions options{command_line.small_values, command_line.again, &fmDataM->SrvConnection()};
  options.rehearsal = rehearsal;
  options.one_pass = command_line.one_pass;
  options.small_amounts_seen = SmallAmountsSeen(command_line, checks);
  // The elapsed time while the batch runs, and an interrupt as a cancel
  // that rolls the conversion back.
  const std::unique_ptr<platform::BatchWatch> watch = ui.CreateBatchWatch();
  options.watch = watch.get();
  const ConversionOutcome outcome = RunReconciledConversion(options);
  if (!outcome.proven()) {
    SayDiagnosticAndDump(outcome);
    return ExitCodeOf(outcome);
  }
  if (rehearsal) {
    // The table of --preview, with the totals the batch actually left.
    PrintTable(command_line, outcome.totals, &ColumnTotals::after);
    const auto duration = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    Say(FillText(texts::kRehearsalDuration, {ClockOf(duration)}));
    SayReport(outcome);
    return kExitDone;
  }
  SayReport(outcome);
  ui.ShowMessage(platform::MessageKind::kPlain, kProcessDoneText, platform::MessageButtons::kOk);
  // The report's path alone on standard output, for a script to pick up.
  if (!outcome.report_file.empty()) {
    std::printf("%s\n", platform::Files().DisplayName(outcome.report_file).c_str());
    std::fflush(stdout);
  }
  return kExitDone;
}

// The pairs the conversion would touch, with the totals it would leave, as
// tab-separated lines: table, column, rows, total now, total after.
int Preview(const CommandLine& command_line) {
  const PreflightReport checks = CheckAndSay(command_line);
  if (!VariantRuns(command_line, checks)) return kExitBatchFailed;
  PreviewReading reading;
  try {
    reading = ReadPreview(command_line.small_values, command_line.one_pass, &fmDataM->SrvConnection());
  } catch (const PreviewQueryError& error) {
    Say(FillText(texts::kPreviewCannotRead, {ToUtf8(error.subject()), error.what()}));
    return kExitBatchFailed;
  }
  if (!BatchCompiles(command_line, checks)) {
    Say(ToUtf8(FillText(texts::kRiskMark, {ServerCollationRefusal(checks.server_collation)})));
  }
  if (!reading.name_problems.empty()) {
    Say(ToUtf8(FillText(texts::kRiskMark, {FillText(texts::kNamesWouldBeRefused, {reading.name_problems})})));
  }
  if (command_line.one_pass && !reading.tables.empty()) {
    Say(ToUtf8(texts::kPlanHeading));
    for (const std::u16string& line : PlanLines(reading.tables)) Say("  " + ToUtf8(line));
  }
  if (reading.totals.empty()) Say(ToUtf8(NothingToConvertText(checks.database, checks.collation)));
  PrintTable(command_line, reading.totals, &ColumnTotals::expected);
  return kExitDone;
}

// Where the configuration was looked for: the installation folder, and the
// registry key of its copy.
void SayWhereTheConfigurationWasSought() {
  if (SysPath.empty()) return;  // the path message said it all
  std::u16string key = RegistryBaseKey;
  if (!key.empty() && key.front() == u'\\') key.erase(0, 1);
  if (!key.empty() && key.back() == u'\\') key.pop_back();
  Say(ToUtf8(FillText(texts::kConfigNotFound, {FromUtf8(platform::Files().DisplayName(SysPath)), key})));
}

}  // namespace

int RunHeadless(const CommandLine& command_line) {
  auto data_module = std::make_unique<TfmDataM>();
  ConnectOutcome outcome;
  outcome.before_opening = [](const ConnectOutcome& read) {
    for (const std::u16string& gap : read.gaps) Say(ToUtf8(gap));
  };
  bool connected = false;
  try {
    connected = ConnectToServer(fmDataM->SrvConnection(), u"ADMIN", &outcome, command_line.database);
  } catch (const TempFolderError& error) {
    Say(FillText(texts::kTempFolderUnusable, {error.what()}));
    return kExitEnvironment;
  } catch (const platform::PlatformError& error) {
    // Raised while the configuration was found, restored or read: there is
    // none the program can use (TORVA.CFG unreadable or too large, its
    // registry copy damaged).
    Say(FillText(texts::kNoUsableConfiguration, {error.what()}));
    return kExitNoConfiguration;
  }
  int exit_code = kExitDone;
  if (!connected) {
    // A failed opening was told with its details, the driver's words among them.
    if (outcome.result == ConnectOutcome::Result::kNoConfiguration) SayWhereTheConfigurationWasSought();
    exit_code = outcome.result == ConnectOutcome::Result::kNoConfiguration ? kExitNoConfiguration
                                                                            : kExitNoConnection;
  } else if (command_line.mode == Mode::kPreview) {
    exit_code = Preview(command_line);
  } else {
    exit_code = Execute(command_line);
  }
  return exit_code;
}

}  // namespace torva
