#include "platform/qt/splash_form.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "platform/qt/pixel_font.h"
#include "platform/qt/qt_text.h"
#include "ui_splash.h"

namespace torva::platform::qt {
namespace {

// The picture the form description names (the maker's logo, a PNG). Qt
// reads PNG itself: told the format and not to probe, the reader does not
// load every image-format plugin (and libjpeg with them) to ask each whether
// it knows the file, which held up the splash.
QPixmap Picture() {
  QImageReader reader(QStringLiteral(TORVA_SPLASH_PICTURE), "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

}  // namespace

SplashForm::SplashForm() : ui_(std::make_unique<::Ui::fmPicInit>()) {
  ui_->setupUi(this);
  ui_->Image1->setPixmap(Picture());
  // No border, no caption, no border icons.
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(46, 92, 155));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  ui_->Panel1->setPalette(palette);
  SetPixelFont(this, 15);
  SetPixelFont(ui_->lbNameModulo, 19);
  SetPixelFont(ui_->Label3, 13);
  SetPixelFont(ui_->lbVersion, 13);
  SetPixelFont(ui_->lbcopyR, 11);
  SetPixelFont(ui_->Label5, 11);
  for (QLabel* label : {ui_->lbNameModulo, ui_->Label3, ui_->lbVersion, ui_->lbcopyR, ui_->Label5}) {
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->adjustSize();  // labels are sized to their text
  }
  ui_->PB->setRange(0, 100);
  ui_->PB->setValue(0);
}

SplashForm::~SplashForm() = default;

namespace {

void SetLabel(QLabel* label, const std::u16string& text) {
  label->setText(ToQString(text));
  label->adjustSize();
}

}  // namespace

void SplashForm::SetImage1Visible(bool visible) { ui_->Image1->setVisible(visible); }
void SplashForm::SetNameModulo(const std::u16string& text) { SetLabel(ui_->lbNameModulo, text); }
void SplashForm::SetVersion(const std::u16string& text) { SetLabel(ui_->lbVersion, text); }
void SplashForm::SetCopyright(const std::u16string& text) { SetLabel(ui_->lbcopyR, text); }
std::u16string SplashForm::Version() const { return FromQString(ui_->lbVersion->text()); }
std::u16string SplashForm::Copyright() const { return FromQString(ui_->lbcopyR->text()); }
std::u16string SplashForm::NameModulo() const { return FromQString(ui_->lbNameModulo->text()); }
void SplashForm::SetProgressPosition(int position) { ui_->PB->setValue(position); }
void SplashForm::SetProgressMinimum(int minimum) { ui_->PB->setMinimum(minimum); }
void SplashForm::SetProgressMaximum(int maximum) { ui_->PB->setMaximum(maximum); }
int SplashForm::ProgressPosition() const { return ui_->PB->value(); }

void SplashForm::Show() {
  // Centred on the screen.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
}

void SplashForm::Hide() { hide(); }

bool SplashForm::Exposed() const {
  const QWindow* window = windowHandle();
  return window != nullptr && window->isExposed();
}

void SplashForm::Repaint() {
  // No message loop runs yet, and the connection attempt that follows blocks
  // for up to the login time-out. Under a reparenting window manager the
  // window becomes exposed only some time after show(): a picture painted
  // before that is lost, and nothing would paint it again. So let the window
  // system work until the window is exposed, within a short bound, then
  // paint it and hand the picture over at once. Where the window was already
  // painted while exposed (a splash window is painted within show() when it
  // is exposed at once), painting it again would only delay the login; the
  // last round of events still paints whatever changed since.
  const QDeadlineTimer deadline(kExposeWait);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  while (isVisible() && !Exposed() && !deadline.hasExpired()) {
    QThread::msleep(5);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  if (!painted_while_exposed_) repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SplashForm::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (Exposed()) painted_while_exposed_ = true;
}

void SplashForm::showEvent(QShowEvent* event) {
  painted_while_exposed_ = false;
  if (on_show_) on_show_();
  QWidget::showEvent(event);
}

}  // namespace torva::platform::qt
