// The real splash window on Qt's offscreen platform.

#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

#include "app/splash.h"
#include "common/unicode.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/splash_form.h"
#include "support/platform_scope.h"
#include "widget_lookup.h"

namespace torva {
namespace {

// The fixture registers the application, applies the style and fixes the clock's year before the
// splash view is created. TfmPicInit wraps the view, and widget_ is that same view cast to the Qt
// form so its children can be found.
class SplashFormTest : public testing::Test {
 protected:
  SplashFormTest() {
    platform_.services.application = &application_;
    platform_.Apply();
    application_.ApplyStyle(u"Torva Blue");
    // A fixed year, so the rights line can be checked against it rather than against today's date.
    platform_.clock.now.year = 2031;
    view_ = application_.CreateSplashForm();
    splash_ = std::make_unique<TfmPicInit>(*view_);
    widget_ = dynamic_cast<platform::qt::SplashForm*>(view_.get());
  }

  template <typename T>
  T* Child(const char* name) {
    return test::Component<T>(widget_, name);
  }

  test::PlatformScope platform_;
  platform::qt::QtApplication application_;
  std::unique_ptr<platform::SplashFormView> view_;
  std::unique_ptr<TfmPicInit> splash_;
  platform::qt::SplashForm* widget_ = nullptr;
};

TEST_F(SplashFormTest, ShowsTheModuleVersionAndRightsLineInWhiteOnBlue) {
  view_->Show();
  EXPECT_TRUE(widget_->isVisible());
  EXPECT_EQ(widget_->objectName(), "fmPicInit");
  EXPECT_TRUE(widget_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(widget_->size(), QSize(573, 330));
  EXPECT_EQ(widget_->palette().color(QPalette::Window), QColor(46, 92, 155));
  EXPECT_EQ(Child<QLabel>("lbVersion")->text(), "9.0.3.6");
  EXPECT_EQ(Child<QLabel>("lbNameModulo")->text(), QString::fromUtf8("Módulo administrativo"));
  EXPECT_EQ(Child<QLabel>("Label3")->text(), QString::fromUtf8("Versión"));
  EXPECT_TRUE(Child<QLabel>("lbcopyR")->text().endsWith(" 2031"));
  EXPECT_FALSE(Child<QLabel>("Label5")->text().isEmpty());
  struct Place {
    const char* name;
    QPoint at;
    int pixels;
  };
  // Each label's place and pixel size; all must be white on the blue window.
  for (const Place& p : {Place{"lbNameModulo", {8, 223}, 19}, Place{"Label3", {426, 223}, 13},
                         Place{"lbVersion", {487, 223}, 13}, Place{"lbcopyR", {426, 250}, 11},
                         Place{"Label5", {426, 266}, 11}}) {
    auto* label = Child<QLabel>(p.name);
    EXPECT_EQ(label->pos(), p.at) << p.name;
    EXPECT_EQ(label->font().pixelSize(), p.pixels) << p.name;
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white)) << p.name;
    // Sized to its text: the whole text shows.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << p.name;
    EXPECT_LE(label->geometry().right(), widget_->width()) << p.name << " runs off the window";
  }
  EXPECT_EQ(Child<QWidget>("Panel1")->geometry(), QRect(0, 0, 573, 322));
  auto* image = Child<QLabel>("Image1");
  EXPECT_EQ(image->geometry(), QRect(8, 37, 337, 143));
  EXPECT_TRUE(image->isVisible());
  EXPECT_EQ(image->pixmap().size(), QSize(321, 174));
  EXPECT_TRUE(image->pixmap().hasAlphaChannel());
}

TEST_F(SplashFormTest, TheProgressBarStaysEmpty) {
  view_->Show();
  // Position, then minimum and maximum, then a repaint; the bar must still read 0 of 0 to 100.
  view_->SetProgressPosition(0);
  view_->SetProgressMinimum(0);
  view_->SetProgressMaximum(100);
  view_->Repaint();
  auto* bar = Child<QProgressBar>("PB");
  // Below Panel1: it starts at 322, and 322 + 8 gives the window's full 330 pixels.
  EXPECT_EQ(bar->geometry(), QRect(0, 322, 573, 8));
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
}

TEST_F(SplashFormTest, RepaintPaintsWhatChangedAfterTheFirstPicture) {
  // The window is painted while it is shown; what changes after that must
  // still reach the screen before the login blocks the message loop.
  view_->Show();
  view_->Repaint();
  auto* version = Child<QLabel>("lbVersion");
  // Counts the paint events the version label receives once the first picture is done.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      // Returning false lets each event through, so the label still paints.
      return false;
    }
  } counter;
  version->installEventFilter(&counter);
  view_->SetVersion(u"9.0.3.7");
  // Repaint must deliver the change at once; a paint that was only scheduled would not reach the
  // counter before the check.
  view_->Repaint();
  EXPECT_GE(counter.paints, 1);
  EXPECT_EQ(version->text(), "9.0.3.7");
}

TEST_F(SplashFormTest, CarriesTheLanguageComponent) {
  // The language component's fields as the splash carries them: eleven languages, Spanish
  // (Venezuela) selected.
  EXPECT_EQ(splash_->siLang1().LangDispatcher, u"fmDataM.siLangDispatcher1");
  EXPECT_EQ(splash_->siLang1().NumOfLanguages, 11);
  EXPECT_EQ(splash_->siLang1().Language, u"Español (Venezuela)");
  EXPECT_EQ(splash_->siLang1().LangNames.back(), u"Neerlandés");
}

}  // namespace
}  // namespace torva
