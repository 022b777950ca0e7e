// The progress dialog over the conversion window shows its whole line, the
// longest the server's progress makes included: it grows, about its middle,
// as wide as the line needs. The build runs these tests a second time at
// QT_SCALE_FACTOR=1.5.

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/qt/progress_window.h"
#include "platform/qt/qt_application.h"
#include "common/unicode.h"

namespace torva {
namespace {

using std::chrono::seconds;

// Whether a label shows all of its text: the text's advance fits in the
// label (or, broken between words, its lines fit in the label's height),
// and the label in the dialog.
void ExpectWhole(const QLabel* label, const QWidget& dialog) {
  if (label->wordWrap()) {
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
  } else {
    const int text_width = label->fontMetrics().horizontalAdvance(label->text());
    EXPECT_LE(text_width, label->contentsRect().width()) << label->text().toStdString();
  }
  EXPECT_GE(label->geometry().left(), 0);
  EXPECT_LE(label->geometry().right(), dialog.width()) << label->text().toStdString();
  EXPECT_LE(label->geometry().bottom(), dialog.height()) << label->text().toStdString();
}

TEST(ProgressDialog, TheWholeLineShowsAtEveryLength) {
  platform::qt::QtApplication application;
  application.set_show_exceptions(false);
  application.ApplyStyle(u"Torva Blue");
  if (const char* scale = std::getenv("QT_SCALE_FACTOR")) {
    // The second run is at the scale it names, or it proves nothing.
    EXPECT_DOUBLE_EQ(qApp->devicePixelRatio(), std::stod(scale));
  }
  QWidget window;
  window.resize(594, 326);
  // In the middle of the screen, so that the dialog has room to grow.
  window.move(window.screen()->availableGeometry().center() - window.rect().center());
  window.show();
  platform::qt::ProgressDialog dialog(&window);
  dialog.show();
  QApplication::processEvents();
  const int first_width = dialog.width();
  const int middle = dialog.x() + dialog.width() / 2;

  platform::BatchProgress progress;
  progress.line = u"Convirtiendo SACOMPRAS_DETALLE_HISTORICO.MontoImpuestoRetenido: columna 1312 de 1500, 41 % de "
                  u"las filas, 101:23:45 transcurrido, faltan ~202:10:00";
  progress.done = 0.41;
  progress.notice = u"sin permiso VIEW SERVER PERFORMANCE STATE: se muestra solo el tiempo";
  // The last is wider than any screen: its words break over lines.
  const std::u16string lines[] = {u"", u"Convirtiendo SAFACT.Monto: columna 3 de 12, 41 % de las filas, 01:23 "
                                       u"transcurrido, faltan ~02:10",
                                  progress.line, progress.line + u" " + progress.line + u" " + progress.line};
  int width = first_width;
  int room = 0;  // the widest the screen lets it be
  int middles_seen = 0;
  for (const std::u16string& line : lines) {
    progress.line = line;
    dialog.Show(progress, seconds(83));
    QApplication::processEvents();
    SCOPED_TRACE(ToUtf8(line));
    ExpectWhole(dialog.line(), dialog);
    ExpectWhole(dialog.notice(), dialog);
    EXPECT_TRUE(dialog.notice()->isVisible());
    // Never past the screen's edges; it never shrinks, but to fit a screen
    // narrower than it first was.
    const QRect screen = dialog.screen()->availableGeometry();
    room = screen.width() - (dialog.frameGeometry().width() - dialog.width());
    EXPECT_GE(dialog.frameGeometry().left(), screen.left()) << "off the screen's left edge";
    EXPECT_LE(dialog.frameGeometry().right(), screen.right()) << "off the screen's right edge";
    EXPECT_GE(dialog.width(), std::min(width, room)) << "it never shrinks";
    width = dialog.width();
    EXPECT_LE(dialog.bar()->geometry().bottom(), dialog.height());
    // Past the screen's edge (the longest line), it is kept on it instead.
    if (dialog.frameGeometry().left() > 0 &&
        dialog.frameGeometry().right() < dialog.screen()->availableGeometry().right()) {
      EXPECT_NEAR(dialog.x() + dialog.width() / 2, middle, 1) << "it grows about its middle";
      ++middles_seen;
    }
  }
  if (first_width < room) {
    EXPECT_GT(dialog.width(), first_width) << "the longest line needs more than the dialog's first width";
  }
  // A screen of 800 pixels at 1.5 leaves no room to grow: the middle is
  // seen at the default scale.
  if (std::getenv("QT_SCALE_FACTOR") == nullptr) {
    EXPECT_GE(middles_seen, 2) << "the shorter lines grew it on the screen";
  }
  dialog.Finish();
}

}  // namespace
}  // namespace torva
