// The warning box that comes before the confirmation of "Ejecutar" when a
// check finds a risk: the real box on the offscreen platform, and the real
// window against the TDS peer.

#include <QApplication>
#include <QMessageBox>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "conversion/conversion_window.h"
#include "platform/odbc/odbc_database.h"
#include "platform/qt/conversion_form.h"
#include "platform/qt/message_box.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_ui.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"
#include "widget_lookup.h"

namespace torva {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

// Qt marks a button's keyboard shortcut with '&', and remove drops every one, so texts compare as
// the operator reads them whatever letter gets underlined.
QString Plain(QString text) { return text.remove('&'); }

// Three findings, only the first with its flag set; the box tests below build their warning text
// from this report.
PreflightReport OneRisk() {
  PreflightReport report;
  report.findings = {{true, u"La base de datos no tiene ningún respaldo completo."},
                     {false, u"No hay otras sesiones en la base de datos."},
                     {false, u"No hay conversiones anteriores de esta base de datos."}};
  return report;
}

// Five ways to answer the warning; only a click on the first button comes back as kYes.
TEST(RiskWarningBox, NoIsTheDefaultAndOnlySiGoesOn) {
  platform::qt::QtApplication application;
  application.set_show_exceptions(false);
  EXPECT_EQ(platform::qt::MessageCaption(MessageKind::kWarning), u"Advertencia");
  // what names the case in a failure, act closes the box one way, and answer is what AnswerOf must
  // then read from it.
  struct Case {
    const char* what;
    std::function<void(QMessageBox&)> act;
    MessageAnswer answer;
  };
  // Return and Enter press the default button, which is No, so they answer No like Escape and
  // closing the box; only Sí clicked goes on.
  const Case cases[] = {
      {"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, MessageAnswer::kNo},
      {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Enter); }, MessageAnswer::kNo},
      {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, MessageAnswer::kNo},
      {"close box", [](QMessageBox& box) { box.close(); }, MessageAnswer::kNo},
      {"Sí clicked", [](QMessageBox& box) { box.buttons()[0]->click(); }, MessageAnswer::kYes},
  };
  for (const Case& c : cases) {
    // A fresh box for each case, since each action closes the one before; it is built directly, so
    // Qt's own key handling runs on it.
    std::unique_ptr<QMessageBox> box = platform::qt::BuildMessageBox(
        MessageKind::kWarning, u"Advertencia", RiskWarningText(OneRisk()), MessageButtons::kYesNoDefaultNo);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // An assertion, because the checks below index the first button and dereference the default
    // one.
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(Plain(box->buttons()[0]->text()), QString::fromUtf8("Sí"));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(Plain(box->defaultButton()->text()), "No");
    // Shown first, so that the later check that it is hidden proves the action closed it.
    box->show();
    c.act(*box);
    EXPECT_FALSE(box->isVisible()) << c.what;
    EXPECT_EQ(platform::qt::AnswerOf(*box), c.answer) << c.what;
  }
}

// The fixture puts the real Qt UI, application and ODBC database into the platform services,
// points the connection string at the TDS peer and shows the real conversion window. peer_ is the
// first member, so it is listening before the constructor reads its port.
class RiskWarningWindowTest : public testing::Test {
 protected:
  RiskWarningWindowTest() {
    application_.set_show_exceptions(false);
    platform_.services.ui = &ui_;
    platform_.services.application = &application_;
    platform_.services.database = &database_;
    platform_.Apply();
    // The connection string is global; the destructor clears it so that no later test reaches this
    // test's peer.
    ServerConnectionString = u"Provider=SQLNCLI11.1;User ID=sa;password=s3cret;Initial Catalog=ADMDB;"
                             u"Data Source=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) + u";";
    // Joining an empty name to the path adds the separator, so TempoPath ends in '/'.
    TempoPath = FromUtf8((folder_.path() / "").string());
    view_ = application_.CreateConversionForm();
    form_ = std::make_unique<TForm4>(*view_);
    // The same object view_ owns, cast to the Qt form so its buttons can be found by object name;
    // it owns nothing.
    widget_ = dynamic_cast<platform::qt::ConversionForm*>(view_.get());
    widget_->show();
  }
  ~RiskWarningWindowTest() override { ServerConnectionString.clear(); }

  QPushButton* Button(const char* name) { return test::Component<QPushButton>(widget_, name); }

  // True once any batch the peer received holds "EXEC ('UPDATE", the text only a conversion sends
  // here.
  bool Converted() const {
    for (const std::u16string& batch : peer_.batches()) {
      if (batch.find(u"EXEC ('UPDATE") != std::u16string::npos) return true;
    }
    return false;
  }

  test::TdsPeer peer_;
  test::PlatformScope platform_;
  test::TempFolder folder_;
  platform::odbc::OdbcDatabase database_;
  platform::qt::QtUi ui_;
  platform::qt::QtApplication application_;
  std::unique_ptr<platform::ConversionFormView> view_;
  std::unique_ptr<TForm4> form_;
  platform::qt::ConversionForm* widget_ = nullptr;
};

TEST_F(RiskWarningWindowTest, AnotherSessionBringsTheWarningAndNoLeavesTheWindowAsItWas) {
  test::PreflightAnswers answers;
  answers.other_sessions = {{u"cajero", u"CAJA1", u"TORVA Enterprise"}};
  test::AnswerPreflight(peer_, answers);
  // Only one answer is queued: No to the warning must end the click without the confirmation.
  ui_.SetNextAnswer(MessageAnswer::kNo);
  Button("OkBtn")->click();
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].kind, MessageKind::kWarning);
  EXPECT_EQ(ui_.shown()[0].buttons, MessageButtons::kYesNoDefaultNo);
  EXPECT_NE(ui_.shown()[0].text.find(u"login cajero, equipo CAJA1, programa TORVA Enterprise"), std::u16string::npos);
  // All three buttons stay enabled and the cursor never changed, so the window is as it was before
  // the click.
  EXPECT_TRUE(Button("OkBtn")->isEnabled() && Button("OutBtn")->isEnabled() && Button("Button1")->isEnabled());
  EXPECT_TRUE(ui_.cursor_changes().empty());
  EXPECT_FALSE(Converted());
}

TEST_F(RiskWarningWindowTest, SiLeadsToTheUsualConfirmationAndTheConversion) {
  test::PreflightAnswers answers;
  // With no last backup the checks find the missing full backup, the risk the warning must name.
  answers.last_backup.clear();
  test::AnswerPreflight(peer_, answers);
  test::AnswerConversion(peer_);
  // Three answers in order: Sí to the warning, Sí to the confirmation, OK to "Proceso concluido!".
  ui_.SetNextAnswer(MessageAnswer::kYes);
  ui_.SetNextAnswer(MessageAnswer::kYes);
  ui_.SetNextAnswer(MessageAnswer::kOk);
  Button("OkBtn")->click();
  ASSERT_GE(ui_.shown().size(), 2u);
  EXPECT_EQ(ui_.shown()[0].kind, MessageKind::kWarning);
  EXPECT_NE(ui_.shown()[0].text.find(u"La base de datos no tiene ningún respaldo completo."), std::u16string::npos);
  EXPECT_EQ(ui_.shown()[1].text, u"Está seguro de realizar ésta operación");
  EXPECT_TRUE(Converted());
  // A single commit: the conversion ran once.
  EXPECT_EQ(peer_.commit_positions().size(), 1u);
  EXPECT_EQ(ui_.shown().back().text, u"Proceso concluido!");
  EXPECT_FALSE(Button("OkBtn")->isEnabled());
}

// With the small-values box ticked, the warning says how many amounts the
// variant turns into 0.10, negative ones first, before the fixed question;
// what the operator agreed to is what the conversion counts again.
TEST_F(RiskWarningWindowTest, TheSmallValuesVariantsAmountsAreToldBeforeTheQuestion) {
  test::AnswerPreflight(peer_);
  std::vector<test::SuiteTable> suite = test::SmallSuite();
  // The second table gets one positive and one negative amount. 120000.00 divided by 100000
  // becomes 1.20, while the negative one becomes 0.10 instead of -1.50.
  suite[1].rows = {{u"120000.00"}, {u"-150000.00"}};
  test::ServeSuiteTables(peer_, suite);
  test::AnswerTableFacts(peer_);
  // Ticking CheckBox1 selects the small-values variant.
  test::Component<QCheckBox>(widget_, "CheckBox1")->setChecked(true);
  ui_.SetNextAnswer(MessageAnswer::kYes);
  ui_.SetNextAnswer(MessageAnswer::kYes);
  ui_.SetNextAnswer(MessageAnswer::kOk);
  Button("OkBtn")->click();
  ASSERT_GE(ui_.shown().size(), 2u);
  EXPECT_EQ(ui_.shown()[0].kind, MessageKind::kWarning);
  const std::string warning = ToUtf8(ui_.shown()[0].text);
  // The numbers use the Spanish decimal comma, 0,10, in the text the operator reads.
  EXPECT_NE(warning.find("Con --small-values pasan a 0,10 sin dividirse los montos negativos (1; cambian de signo), "
                         "los ceros (2) y los demás montos menores a 10000 (0)"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("SAFACT.Monto: negativos 1"), std::string::npos) << warning;
  EXPECT_EQ(ui_.shown()[1].text, u"Está seguro de realizar ésta operación");
  EXPECT_EQ(peer_.commit_positions().size(), 1u) << ToUtf8(ui_.shown().back().text);
  EXPECT_EQ(peer_.ReadTable(u"ADMDB", u"dbo", u"SAFACT"), (test::TableRows{{u"1.20"}, {u"0.10"}}));
}

TEST_F(RiskWarningWindowTest, WithoutRisksTheConfirmationIsTheFirstBox) {
  test::AnswerPreflight(peer_);
  // No to the only box: without risks there is no warning, and refusing the confirmation converts
  // nothing.
  ui_.SetNextAnswer(MessageAnswer::kNo);
  Button("OkBtn")->click();
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].kind, MessageKind::kConfirmation);
  EXPECT_EQ(ui_.shown()[0].text, u"Está seguro de realizar ésta operación");
  EXPECT_FALSE(Converted());
}

}  // namespace
}  // namespace torva
