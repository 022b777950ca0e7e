// The program's icon on the Linux windows: every window the program shows
// carries the suite's "Bs" mark, in the pictures the Windows program's icon
// holds too.

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/qt/conversion_form.h"
#include "platform/qt/message_box.h"
#include "platform/qt/save_dialog.h"
#include "platform/qt/splash_form.h"

namespace torva {
namespace {

// Pictures compared as drawn: a fully transparent pixel is one whatever
// colour a file stores for it.
QImage Drawn(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

QImage Resource(int size) { return Drawn(QImage(QStringLiteral(":/icons/torva-%1.png").arg(size))); }

TEST(ProgramIcon, EveryWindowShowsTheSuitesMarkInThreeSizes) {
  struct Window {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
  };
  const std::vector<Window> windows{
      {"conversion window", [] { return std::make_unique<platform::qt::ConversionForm>([](const std::string&) {}); }},
      {"splash", [] { return std::make_unique<platform::qt::SplashForm>(); }},
      {"message box",
       [] {
         return platform::qt::BuildMessageBox(platform::MessageKind::kPlain, u"TORVA Enterprise", u"Proceso concluido!",
                                              platform::MessageButtons::kOk);
       }},
      {"save dialog", [] { return platform::qt::BuildSaveDialog({u"torvaupdate.sql", u"*.sql"}); }},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    const std::unique_ptr<QWidget> window = w.make();
    const QIcon icon = window->windowIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    for (const int size : {16, 32, 48}) {
      EXPECT_TRUE(Drawn(icon.pixmap(QSize(size, size)).toImage()) == Resource(size)) << size << " pixels";
    }
  }
}

TEST(ProgramIcon, TheWindowsProgramsIconHoldsTheSamePictures) {
  QImageReader file(QStringLiteral(TORVA_ICON_FILE), "ico");
  ASSERT_TRUE(file.canRead()) << file.errorString().toStdString();
  std::vector<int> sizes;
  do {
    const QImage image = Drawn(file.read());
    ASSERT_FALSE(image.isNull()) << file.errorString().toStdString();
    sizes.push_back(image.width());
    EXPECT_TRUE(image == Resource(image.width())) << image.width() << " pixels";
  } while (file.jumpToNextImage());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
}

}  // namespace
}  // namespace torva
