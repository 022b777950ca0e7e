#include "conversion/conversion_window.h"

#include <exception>
#include <utility>

#include "conversion/batch_execution.h"
#include "conversion/conversion_script.h"
#include "conversion/reconciled_conversion.h"
#include "platform/platform.h"

namespace torva {

using platform::CursorShape;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

TForm4::TForm4(platform::ConversionFormView& view, PreflightCheck checks)
    : view_(view), checks_(std::move(checks)) {
  view_.OnOkBtnClick([this] { OkBtnClick(); });
  view_.OnButton1Click([this] { Button1Click(); });
  view_.OnOutBtnClick([this] { OutBtnClick(); });
}

void TForm4::OkBtnClick() {
  // Only a risk adds a box, with No as its default; No, like a declined
  // confirmation, leaves everything as it was.
  CheckOptions options;
  options.small_values = view_.CheckBox1Checked();
  const PreflightReport report = checks_(options);
  // A server whose names compare with regard to case does not compile the
  // batch: nothing to confirm.
  if (!BatchCompilesUnder(report.server_collation)) {
    platform::Interface().ShowMessage(MessageKind::kError, ServerCollationRefusal(report.server_collation),
                                      MessageButtons::kOk);
    return;
  }
  if (report.HasRisk() &&
      platform::Interface().ShowMessage(MessageKind::kWarning, RiskWarningText(report),
                                        MessageButtons::kYesNoDefaultNo) != MessageAnswer::kYes) {
    return;
  }
  const MessageAnswer answer = platform::Interface().ShowMessage(
      MessageKind::kConfirmation, kConfirmationText, MessageButtons::kYesNo);
  if (answer != MessageAnswer::kYes) return;
  // The warning listed the earlier conversion and the operator answered Sí:
  // that is the consent to convert again. Without it, a conversion recorded
  // since the checks (by another operator) still stops this one.
  convert_again_ = report.earlier_conversion;
  // What the box told of the amounts below 10000 is what the operator
  // agreed to; a negative found under the lock beyond it stops the
  // conversion. Not counted, none was agreed to.
  small_amounts_seen_.reset();
  if (options.small_values) {
    small_amounts_seen_ = report.small_amounts_counted ? report.small_amounts : std::vector<SmallAmounts>();
  }
  RunAction(std::u16string());
}

void TForm4::Button1Click() {
  std::u16string chosen;
  if (!platform::Interface().RunSaveDialog(save_dialog_, &chosen)) return;
  save_dialog_.file_name = chosen;
  RunAction(chosen);
}

void TForm4::OutBtnClick() { view_.Close(); }

void TForm4::RunAction(const std::u16string& file_name) {
  platform::Ui& ui = platform::Interface();
  const bool ok_was_enabled = view_.OkBtnEnabled();
  ui.SetCursor(CursorShape::kWait);
  list_cmd_ = std::make_unique<StringList>();
  view_.SetOkBtnEnabled(false);
  view_.SetOutBtnEnabled(false);
  try {
    ConvertAmounts(file_name);
  } catch (...) {
    // The error box comes from the general handler; the window must not stay
    // behind it with the hourglass and no way out but the close box. A script
    // that could not be written changed nothing, so "Ejecutar" is as it was;
    // after an execution it stays off, as after any execution.
    list_cmd_.reset();
    view_.SetOkBtnEnabled(!file_name.empty() && ok_was_enabled);
    view_.SetOutBtnEnabled(true);
    ui.SetCursor(CursorShape::kDefault);
    throw;
  }
  view_.SetOkBtnEnabled(false);
  view_.SetOutBtnEnabled(true);
  list_cmd_.reset();
  ui.SetCursor(CursorShape::kDefault);
  ui.ShowMessage(MessageKind::kPlain, kProcessDoneText, MessageButtons::kOk);
}

void TForm4::ConvertAmounts(const std::u16string& file_name) {
  list_cmd_->Clear();
  const bool small_values = view_.CheckBox1Checked();
  if (file_name.empty()) {
    // Refusals and failures have been shown and the batch dumped, as a failed
    // batch always was; the steps after it go on. Only a file that could not
    // be written reaches the general handler.
    // The window's progress dialog while the batch runs.
    const std::unique_ptr<platform::BatchWatch> watch = platform::Interface().CreateBatchWatch();
    ConversionOptions options{small_values, convert_again_};
    options.watch = watch.get();
    if (small_values) options.small_amounts_seen = small_amounts_seen_.value_or(std::vector<SmallAmounts>());
    const ConversionOutcome outcome = RunReconciledConversion(options);
    if (outcome.dump_error) std::rethrow_exception(outcome.dump_error);
    if (outcome.report_error) std::rethrow_exception(outcome.report_error);
  } else {
    SaveScriptFile(BuildConversionScript(small_values), *list_cmd_, file_name);
  }
}

}  // namespace torva
