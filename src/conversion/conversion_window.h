#pragma once
// The conversion window's logic: "Ejecutar" converts the database after a
// confirmation, "Generar script" writes the conversion script to a file the
// operator chooses, "Salir" closes the window and so the program.

#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "common/string_list.h"
#include "conversion/preflight.h"
#include "conversion/small_amounts.h"
#include "platform/forms.h"
#include "platform/ui.h"

namespace torva {

inline constexpr char16_t kConfirmationText[] = u"Está seguro de realizar ésta operación";
inline constexpr char16_t kProcessDoneText[] = u"Proceso concluido!";
inline constexpr char16_t kDefaultScriptName[] = u"torvaupdate.sql";
inline constexpr char16_t kScriptFilter[] = u"*.sql";

class TForm4 {
 public:
  // Binds the handlers to the view's buttons; the view must outlive this.
  // "Ejecutar" runs `checks` before its confirmation.
  explicit TForm4(platform::ConversionFormView& view, PreflightCheck checks = RunPreflightChecks);

  void OkBtnClick();
  void Button1Click();
  void OutBtnClick();

  // Builds the script for the check box's current state; an empty file name
  // runs it on the server as one reconciled conversion, any other writes it
  // to that file. Requires ListCmd.
  void ConvertAmounts(const std::u16string& file_name);

  // The list exists only while an action runs.
  const StringList* ListCmd() const { return list_cmd_.get(); }
  // What the save dialog offers next.
  const platform::SaveDialogOptions& SaveDialog1() const { return save_dialog_; }

 private:
  // Steps shared by both actions once they have been confirmed.
  void RunAction(const std::u16string& file_name);

  platform::ConversionFormView& view_;
  PreflightCheck checks_;
  platform::SaveDialogOptions save_dialog_{kDefaultScriptName, kScriptFilter};
  std::unique_ptr<StringList> list_cmd_;
  // "Ejecutar" may convert a database that records an earlier conversion.
  bool convert_again_ = false;
  // The amounts below 10000 the warning told of, when the small-values
  // variant was chosen.
  std::optional<std::vector<SmallAmounts>> small_amounts_seen_;
};

}  // namespace torva
