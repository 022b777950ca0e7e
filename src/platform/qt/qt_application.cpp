#include "platform/qt/qt_application.h"

#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>
#include <exception>

#include "platform/platform.h"
#include "platform/qt/conversion_form.h"
#include "platform/qt/splash_form.h"
#include "platform/qt/qt_text.h"

// The resources live in a static library, whose initialiser the linker would
// otherwise drop; it cannot be called from inside a namespace.
static void InitTorvaResources() { Q_INIT_RESOURCE(resources); }

namespace torva::platform::qt {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
  InitTorvaResources();
  // A form's font reaches its controls also under the style sheet, which by
  // default would stop it at every styled control.
  setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  // The forms name the Windows fonts they were designed with; where those are
  // missing, the metric-compatible Liberation Sans keeps their texts in place.
  for (const char* family : {"Segoe UI", "Tahoma"}) {
    QFont::insertSubstitutions(QString::fromLatin1(family),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    if (Current().application != nullptr) Current().application->ShowException(error.what());
  }
  return false;
}

std::u16string StyleResource(const std::u16string& name) {
  std::u16string lower;
  for (char16_t c : name) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (lower == u"torva blue") return u":/styles/torva-blue.qss";
  return {};
}

bool QtApplication::ApplyStyle(const std::u16string& name) {
  const std::u16string resource = StyleResource(name);
  QFile file(ToQString(resource));
  if (resource.empty() || !file.open(QIODevice::ReadOnly)) {
    ShowException("Style '" + QString::fromStdU16String(name).toStdString() + "' not found");
    return false;
  }
  qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
  return true;
}

std::unique_ptr<SplashFormView> QtApplication::CreateSplashForm() { return std::make_unique<SplashForm>(); }

std::unique_ptr<ConversionFormView> QtApplication::CreateConversionForm() {
  auto form = std::make_unique<ConversionForm>([this](const std::string& message) { ShowException(message); });
  if (main_window_ == nullptr) main_window_ = form.get();
  return form;
}

void QtApplication::Run() {
  if (main_window_ == nullptr) return;
  // Centred on the screen when shown.
  if (const QScreen* screen = main_window_->screen()) {
    QRect frame = main_window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    main_window_->move(frame.topLeft());
  }
  main_window_->show();
  QApplication::exec();
}

void QtApplication::ShowException(const std::string& message) {
  exceptions_.push_back(message);
  if (!show_exceptions_) return;
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    std::fprintf(stderr, "%s\n", message.c_str());  // nobody could close the box
    return;
  }
  QMessageBox box(QMessageBox::Critical, ToQString(title_), QString::fromStdString(message), QMessageBox::Ok);
  box.exec();
}

}  // namespace torva::platform::qt
