// The real conversion window on Qt's offscreen platform.

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "conversion/conversion_window.h"
#include "platform/qt/conversion_form.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_ui.h"
#include "common/settings.h"
#include "support/fakes.h"
#include "support/platform_scope.h"
#include "widget_lookup.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

using platform::MessageKind;
using platform::qt::ConversionForm;

class ConversionFormTest : public testing::Test {
 protected:
  // Order matters here. The services are applied before anything is built, and the style and title
  // are set before the form is created, so the window starts in its final look. With
  // show_exceptions off, errors are recorded instead of shown, and the tests read them from
  // exceptions().
  ConversionFormTest() {
    application_.set_show_exceptions(false);
    platform_.services.ui = &ui_;
    platform_.services.application = &application_;
    platform_.Apply();
    // The window is tested in the look the program gives it.
    application_.ApplyStyle(u"Torva Blue");
    application_.SetTitle(u"TORVA Enterprise");
    view_ = application_.CreateConversionForm();
    // The checks before "Ejecutar" find no risk: the window as designed.
    form_ = std::make_unique<TForm4>(*view_, [](const CheckOptions&) { return PreflightReport{}; });
    // The tests need the QWidget behind the abstract view to look up its children by object name.
    widget_ = dynamic_cast<ConversionForm*>(view_.get());
    widget_->show();
  }

  // Looks up a child of the window by object name and type through the widget_lookup helper.
  template <typename T>
  T* Child(const char* name) {
    return test::Component<T>(widget_, name);
  }

  test::PlatformScope platform_;
  test::TempFolder folder_;
  platform::qt::QtUi ui_;
  platform::qt::QtApplication application_;
  std::unique_ptr<platform::ConversionFormView> view_;
  // Declared after view_, so it is destroyed first, before the view it was built on.
  std::unique_ptr<TForm4> form_;
  ConversionForm* widget_ = nullptr;
};

TEST_F(ConversionFormTest, ComponentsStandWhereTheFormPutsThem) {
  EXPECT_EQ(widget_->objectName(), "Form4");
  EXPECT_EQ(widget_->windowTitle(), "CONVERTIDOR DE BOLIVARES");
  EXPECT_EQ(widget_->size(), QSize(594, 326));
  EXPECT_EQ(Child<QWidget>("Panel1")->geometry(), QRect(0, 0, 594, 326));
  struct Expected {
    const char* name;
    QRect geometry;
    const char* text;
  };
  const Expected expected[] = {
      {"Label1", {11, 32, 552, 76},
       "Sistema de conversión de bolívares.\n\nSe deben tomar las siguientes recomendaciones para una "
       "conversión correcta,\nporque luego de ejecutada ésta operación, el resultado  es irreversible:"},
      {"RTFLabel1", {11, 129, 345, 63},
       "1.- Realizar un respaldo de la base de datos.\n2.- Verificar que no haya algun usuario conectado.\n"
       "3.- Solo se debe ejecutar una vez esta opción"},
      {"CheckBox1", {11, 208, 270, 17}, "Convertir valores menores a 10,000 a 0,10"},
      {"Button1", {332, 297, 92, 25}, "Generar script"},
      {"OkBtn", {431, 297, 75, 25}, "Ejecutar"},
      {"OutBtn", {512, 297, 75, 25}, "Salir"},
  };
  // ASSERT stops at the first missing child, because reading its geometry would then dereference
  // null.
  for (const Expected& e : expected) {
    QWidget* child = Child<QWidget>(e.name);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->geometry(), e.geometry) << e.name;
    const QVariant text = child->property("text");
    EXPECT_EQ(text.toString(), QString::fromUtf8(e.text)) << e.name;
  }
  EXPECT_FALSE(Child<QCheckBox>("CheckBox1")->isChecked());
}

TEST_F(ConversionFormTest, FontsAreThoseOfTheDesignInPixels) {
  struct Expected {
    const char* name;
    const char* family;
    int pixels;
  };
  for (const Expected& e : {Expected{"Label1", "Tahoma", 16}, Expected{"RTFLabel1", "Segoe UI", 16},
                            Expected{"CheckBox1", "Segoe UI", 13}, Expected{"OkBtn", "Segoe UI", 13}}) {
    const QFont font = Child<QWidget>(e.name)->font();
    EXPECT_EQ(font.family(), e.family) << e.name;
    EXPECT_EQ(font.pixelSize(), e.pixels) << e.name;
  }
}

TEST_F(ConversionFormTest, EveryTextFitsItsBox) {
  for (const char* name : {"Label1", "RTFLabel1"}) {
    auto* label = Child<QLabel>(name);
    const QFontMetrics metrics(label->font());
    // Each line of the label must fit the label's width on its own. The label does not wrap, so
    // the longest line decides.
    for (const QString& line : label->text().split('\n')) {
      EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << name << ": " << line.toStdString();
    }
    // The height needed for n newlines is n line spacings plus one font height. Label1 has three
    // newlines (four lines), so it needs 3 × lineSpacing + height.
    EXPECT_LE(metrics.lineSpacing() * label->text().count('\n') + metrics.height(), label->height()) << name;
  }
  auto* check = Child<QCheckBox>("CheckBox1");
  // The check box needs room for its indicator as well as its text, so its sizeHint is compared
  // rather than the text advance.
  EXPECT_LE(check->sizeHint().width(), check->width());
  for (const char* name : {"Button1", "OkBtn", "OutBtn"}) {
    auto* button = Child<QPushButton>(name);
    EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()), button->width()) << name;
  }
}

TEST_F(ConversionFormTest, TabOrderRunsFromEjecutarToTheCheckBox) {
  QWidget* at = Child<QWidget>("OkBtn");
  std::vector<QString> order{at->objectName()};
  for (int i = 0; i < 3; ++i) {
    // Takes three steps after OkBtn and skips widgets with NoFocus, such as the labels and the
    // panel, which sit in the chain but never take the focus.
    at = at->nextInFocusChain();
    while (at->focusPolicy() == Qt::NoFocus) at = at->nextInFocusChain();
    order.push_back(at->objectName());
  }
  EXPECT_EQ(order, (std::vector<QString>{"OkBtn", "OutBtn", "Button1", "CheckBox1"}));
}

TEST_F(ConversionFormTest, OpensWithTheFocusOnTheFirstControlOfTheTabOrder) {
  widget_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(widget_));
  EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>("OkBtn"));
}

TEST_F(ConversionFormTest, EnterOnAFocusedButtonPressesIt) {
  widget_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(widget_));
  // Each key goes to the button that has the focus; what follows shows that
  // the button was pressed. Queued answers keep every action short: the save
  // dialog is cancelled and the confirmation declined.
  struct Case {
    const char* button;
    Qt::Key key;
    std::function<bool()> pressed;
  };
  // The counts are cumulative over the cases, so the second Button1 case expects two dialogs.
  // Salir comes last because it hides the window.
  const Case cases[] = {
      {"Button1", Qt::Key_Return, [&] { return ui_.save_dialogs().size() == 1; }},
      {"Button1", Qt::Key_Enter, [&] { return ui_.save_dialogs().size() == 2; }},
      {"OkBtn", Qt::Key_Return, [&] { return ui_.shown().size() == 1; }},
      {"OutBtn", Qt::Key_Return, [&] { return !widget_->isVisible(); }},
  };
  for (const Case& c : cases) {
    // Answers are queued afresh each round. Button1 consumes the cancelled save name, and OkBtn
    // consumes the No to its confirmation, so nothing runs.
    ui_.SetNextSaveFileName(std::nullopt);
    ui_.SetNextAnswer(platform::MessageAnswer::kNo);
    auto* button = Child<QPushButton>(c.button);
    button->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), button) << c.button;
    QTest::keyClick(button, c.key);
    EXPECT_TRUE(c.pressed()) << c.button << " was not pressed by key " << c.key;
  }
}

TEST_F(ConversionFormTest, ButtonsKeepTheirDistanceFromTheLowerRightCorner) {
  // Growing from 594×326 to 700×400 adds 106 to the width and 74 to the height. The buttons move
  // by exactly that, while the labels and the check box keep their places.
  widget_->resize(700, 400);
  QApplication::processEvents();
  EXPECT_EQ(Child<QWidget>("OkBtn")->geometry(), QRect(431 + 106, 297 + 74, 75, 25));
  EXPECT_EQ(Child<QWidget>("Button1")->geometry(), QRect(332 + 106, 297 + 74, 92, 25));
  EXPECT_EQ(Child<QWidget>("OutBtn")->geometry(), QRect(512 + 106, 297 + 74, 75, 25));
  EXPECT_EQ(Child<QWidget>("Label1")->geometry(), QRect(11, 32, 552, 76));
  EXPECT_EQ(Child<QWidget>("CheckBox1")->geometry(), QRect(11, 208, 270, 17));
  EXPECT_EQ(Child<QWidget>("Panel1")->geometry(), QRect(0, 0, 700, 400));
}

TEST_F(ConversionFormTest, ClickingGenerarScriptWritesTheChosenFile) {
  const auto file = folder_ / "elegido.sql";
  ui_.SetNextSaveFileName(FromUtf8(file.string()));
  // The Ok answers the "Proceso concluido!" box that follows a successful write.
  ui_.SetNextAnswer(platform::MessageAnswer::kOk);
  // Clicked at (5, 8), near the left edge and within the box's 17-pixel height.
  QTest::mouseClick(Child<QCheckBox>("CheckBox1"), Qt::LeftButton, {}, QPoint(5, 8));
  ASSERT_TRUE(Child<QCheckBox>("CheckBox1")->isChecked());
  QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
  // The file holds the script built with the check box's value (true here) and ends in CRLF.
  EXPECT_EQ(test::ReadBytes(file), ToUtf8(BuildConversionScript(true)) + "\r\n");
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].text, u"Proceso concluido!");
  EXPECT_EQ(ui_.shown()[0].caption, u"TORVA Enterprise");
  EXPECT_EQ(ui_.shown()[0].kind, MessageKind::kPlain);
  // After a script is generated, Ejecutar is disabled and the other two buttons stay usable.
  EXPECT_FALSE(Child<QPushButton>("OkBtn")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("OutBtn")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("Button1")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(ui_.save_dialogs().size(), 1u);
  EXPECT_EQ(ui_.save_dialogs()[0].file_name, u"torvaupdate.sql");
  EXPECT_EQ(ui_.save_dialogs()[0].filter, u"*.sql");
}

TEST_F(ConversionFormTest, AnUnwritableFileGivesTheErrorBoxAndAUsableWindow) {
  // No answer is queued. The write fails before any box is shown, and the error goes to the
  // general handler instead.
  ui_.SetNextSaveFileName(FromUtf8((folder_ / "missing" / "x.sql").string()));
  QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
  ASSERT_EQ(application_.exceptions().size(), 1u);
  EXPECT_EQ(application_.exceptions()[0],
            "Cannot create file \"" + (folder_ / "missing" / "x.sql").string() + "\". No such file or directory");
  EXPECT_TRUE(ui_.shown().empty());
  // A failed write changes no button state and restores the cursor.
  EXPECT_TRUE(Child<QPushButton>("OkBtn")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("OutBtn")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A conversion whose failure cannot even be dumped (its folder is missing):
// the general handler's box, and the window as after any execution,
// Ejecutar off and Salir on.
TEST_F(ConversionFormTest, AnExecutionThatThrowsLeavesEjecutarOffAndSalirOn) {
  test::Journal journal;
  test::FakeDatabase database(journal);
  database.failure = "server said no";
  platform_.services.database = &database;
  platform_.Apply();
  // The trailing empty part gives the path a final separator inside the folder that does not
  // exist.
  TempoPath = FromUtf8((folder_ / "missing" / "").string());
  // Queued in order: Yes to the confirmation, then Ok to whatever box comes next.
  ui_.SetNextAnswer(platform::MessageAnswer::kYes);
  ui_.SetNextAnswer(platform::MessageAnswer::kOk);
  QTest::mouseClick(Child<QPushButton>("OkBtn"), Qt::LeftButton);
  ASSERT_EQ(application_.exceptions().size(), 1u);
  // Only the presence of ERRORQRY in the handler's message is checked, not the whole text.
  EXPECT_NE(application_.exceptions()[0].find("ERRORQRY"), std::string::npos) << application_.exceptions()[0];
  EXPECT_FALSE(Child<QPushButton>("OkBtn")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("OutBtn")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConversionFormTest, DecliningEjecutarLeavesEverythingEnabled) {
  ui_.SetNextAnswer(platform::MessageAnswer::kNo);
  QTest::mouseClick(Child<QPushButton>("OkBtn"), Qt::LeftButton);
  ASSERT_EQ(ui_.shown().size(), 1u);
  EXPECT_EQ(ui_.shown()[0].kind, MessageKind::kConfirmation);
  EXPECT_EQ(ui_.shown()[0].buttons, platform::MessageButtons::kYesNo);
  // Declining stops before any work, so the cursor never changes and only the confirmation box was
  // shown.
  EXPECT_TRUE(ui_.cursor_changes().empty());
  EXPECT_TRUE(Child<QPushButton>("OkBtn")->isEnabled());
}

TEST_F(ConversionFormTest, SalirClosesTheWindow) {
  ASSERT_TRUE(widget_->isVisible());
  QTest::mouseClick(Child<QPushButton>("OutBtn"), Qt::LeftButton);
  EXPECT_FALSE(widget_->isVisible());
}

TEST(TorvaBlueStyle, AppliesByNameInAnyCaseAndReportsAMissingOne) {
  platform::qt::QtApplication application;
  application.set_show_exceptions(false);
  // The style name is matched whatever its case.
  EXPECT_TRUE(application.ApplyStyle(u"TORVA BLUE"));
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  // The style sheet is cleared so the test of a missing style starts without one.
  qApp->setStyleSheet(QString());
  EXPECT_FALSE(application.ApplyStyle(u"Torva Green"));
  ASSERT_EQ(application.exceptions().size(), 1u);
  EXPECT_EQ(application.exceptions()[0], "No se encontró el estilo 'Torva Green'");
}

}  // namespace
}  // namespace torva
