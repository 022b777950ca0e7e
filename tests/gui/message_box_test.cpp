// The real message boxes, built as the program shows them and shown on the
// offscreen platform, where the test answers them with keys.

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "common/unicode.h"
#include "platform/qt/conversion_form.h"
#include "platform/qt/message_box.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_text.h"

namespace torva {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;
using platform::qt::BuildMessageBox;

// Removes the mnemonic ampersands, so a button text such as "&Sí" compares as "Sí".
QString Plain(QString text) { return text.remove('&'); }

// The boxes the program shows, with the captions it gives them.
struct Box {
  const char* name;
  std::function<std::unique_ptr<QMessageBox>()> build;
};

// The last builder captures application by reference, so the list must not outlive it.
std::vector<Box> EveryBox(platform::qt::QtApplication& application) {
  return {
      {"Proceso concluido!",
       [] { return BuildMessageBox(MessageKind::kPlain, u"TORVA Enterprise", u"Proceso concluido!", MessageButtons::kOk); }},
      {"confirmation",
       [] {
         return BuildMessageBox(MessageKind::kConfirmation, u"Confirmación", u"Está seguro de realizar ésta operación",
                                MessageButtons::kYesNo);
       }},
      {"error", [] { return BuildMessageBox(MessageKind::kError, u"Error", u"Error al conectarse al servidor!", MessageButtons::kOk); }},
      {"information",
       [] { return BuildMessageBox(MessageKind::kInformation, u"Información", u"No hay parámetros de conexión", MessageButtons::kOk); }},
      {"general error box", [&] { return application.BuildExceptionBox("Cannot create file \"/x/y.sql\". Permission denied"); }},
  };
}

class MessageBoxTest : public testing::Test {
 protected:
  MessageBoxTest() {
    application_.set_show_exceptions(false);
    application_.SetTitle(u"TORVA Enterprise");
    application_.ApplyStyle(u"Torva Blue");
  }
  // Clears the application-wide style sheet that ApplyStyle set, so the style does not carry over
  // into other tests.
  ~MessageBoxTest() override { qApp->setStyleSheet(QString()); }

  platform::qt::QtApplication application_;
};

TEST_F(MessageBoxTest, EveryButtonSpeaksSpanishAndTheTextUsesTheWindowsFont) {
  // The window is built only to supply the reference font that every box must match.
  platform::qt::ConversionForm window([](const std::string&) {});
  for (const Box& b : EveryBox(application_)) {
    std::unique_ptr<QMessageBox> box = b.build();
    box->show();
    QStringList texts;
    for (QAbstractButton* button : box->buttons()) texts << Plain(button->text());
    // A box with two buttons must offer Sí and No; any other box must offer only Aceptar.
    if (box->buttons().size() == 2) {
      EXPECT_EQ(texts, (QStringList{QString::fromUtf8("Sí"), "No"})) << b.name;
    } else {
      EXPECT_EQ(texts, QStringList{"Aceptar"}) << b.name;
    }
    // qt_msgbox_label is the object name QMessageBox gives its text label.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr) << b.name;
    // Checks the text label and the first button, each against the window's family, pixel size and
    // stretch.
    for (const QWidget* part : {static_cast<const QWidget*>(label), static_cast<const QWidget*>(box->buttons()[0])}) {
      EXPECT_EQ(part->font().family(), window.font().family()) << b.name << " " << part->metaObject()->className();
      EXPECT_EQ(part->font().pixelSize(), window.font().pixelSize()) << b.name;
      EXPECT_EQ(part->font().stretch(), window.font().stretch()) << b.name;
    }
    box->close();
  }
}

TEST_F(MessageBoxTest, EveryBoxIsWideEnoughForItsWholeCaption) {
  // A window manager draws the caption in a bold font about the size of the
  // application's, beside the window icon and three buttons: openbox's
  // default theme takes about 100 pixels for those.
  QFont title_font = QApplication::font();
  title_font.setBold(true);
  for (const Box& b : EveryBox(application_)) {
    std::unique_ptr<QMessageBox> box = b.build();
    box->show();
    // Processing events lets the shown box settle its layout before its width is read.
    QApplication::processEvents();
    // The caption's bold width plus 100 pixels: a caption 150 pixels wide needs a box at least 250
    // wide.
    const int needed = QFontMetrics(title_font).horizontalAdvance(box->windowTitle()) + 100;
    EXPECT_GE(box->width(), needed) << b.name << ": \"" << box->windowTitle().toStdString() << "\"";
    box->close();
  }
}

TEST_F(MessageBoxTest, TheConfirmationDefaultsToSiAndEscapeAnswersNo) {
  struct Case {
    Qt::Key key;
    MessageAnswer answer;
  };
  // Return and Enter both press the default button Sí, while Escape gives No.
  for (const Case& c : {Case{Qt::Key_Return, MessageAnswer::kYes}, Case{Qt::Key_Enter, MessageAnswer::kYes},
                        Case{Qt::Key_Escape, MessageAnswer::kNo}}) {
    std::unique_ptr<QMessageBox> box = BuildMessageBox(MessageKind::kConfirmation, u"Confirmación",
                                                       u"Está seguro de realizar ésta operación", MessageButtons::kYesNo);
    // ASSERT comes first, because the next line dereferences the default button.
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(Plain(box->defaultButton()->text()), QString::fromUtf8("Sí"));
    box->show();
    QTest::keyClick(box.get(), c.key);
    EXPECT_FALSE(box->isVisible()) << c.key;
    // AnswerOf turns the button the box closed with into the program's answer.
    EXPECT_EQ(platform::qt::AnswerOf(*box), c.answer) << c.key;
  }
}

TEST_F(MessageBoxTest, ABoxClosedWithoutAButtonGivesItsEscapeAnswer) {
  // The close box of the title bar answers No to the confirmation, so that
  // nothing runs; a box with one button is simply closed with it.
  struct Case {
    MessageButtons buttons;
    MessageAnswer answer;
  };
  for (const Case& c : {Case{MessageButtons::kYesNo, MessageAnswer::kNo}, Case{MessageButtons::kOk, MessageAnswer::kOk}}) {
    std::unique_ptr<QMessageBox> box = BuildMessageBox(MessageKind::kConfirmation, u"Confirmación", u"?", c.buttons);
    box->show();
    // Closing the box without pressing a button is what the title bar's close box does.
    box->close();
    EXPECT_EQ(platform::qt::AnswerOf(*box), c.answer);
  }
}

}  // namespace
}  // namespace torva
