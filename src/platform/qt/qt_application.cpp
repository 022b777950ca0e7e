#include "platform/qt/qt_application.h"

#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <clocale>
#include <cstdio>
#include <exception>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/platform.h"
#include "platform/qt/conversion_form.h"
#include "platform/qt/message_box.h"
#include "platform/qt/program_icon.h"
#include "platform/qt/splash_form.h"
#include "platform/qt/qt_text.h"

// The resources live in a static library, whose initialiser the linker would
// otherwise drop; it cannot be called from inside a namespace.
static void InitTorvaResources() { Q_INIT_RESOURCE(resources); }

namespace torva::platform::qt {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // QApplication has taken every category of the locale from the
  // environment; the program takes only the language of the system's
  // reasons, as without the window. Under Turkish case rules unixODBC would
  // find no Driver key in the connection string, and nothing a report or a
  // statement formats may follow the user's locale. Qt itself reads the
  // environment, not these, for its own locale.
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_MESSAGES, "");
  InitTorvaResources();
  // Every window shows the program's icon: the splash, the conversion
  // window, its boxes and the save dialog.
  setWindowIcon(ProgramIcon());
  // A form's font reaches its controls also under the style sheet, which by
  // default would stop it at every styled control.
  setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  // The forms name the Windows fonts they were designed with; where those are
  // missing, the metric-compatible Liberation Sans keeps their texts in place.
  for (const char* family : {"Segoe UI", "Tahoma"}) {
    QFont::insertSubstitutions(QString::fromLatin1(family),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  }
  // The program speaks Spanish whatever the desktop's language: Qt's own
  // dialogs and buttons too.
  if (spanish_.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(&spanish_);
  }
  // The program keeps no settings, but Qt's file dialog reads and writes its
  // own (QtProject.conf) in the user's settings. No folder can be made below
  // /dev/null, so those settings are neither read nor written anywhere.
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(format, QSettings::SystemScope, QStringLiteral("/dev/null"));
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
    ShowException(FillText(texts::kStyleNotFound, {ToUtf8(name)}));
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
  BuildExceptionBox(message)->exec();
}

std::unique_ptr<QMessageBox> QtApplication::BuildExceptionBox(const std::string& message) const {
  return BuildMessageBox(MessageKind::kError, title_, FromUtf8(message), MessageButtons::kOk);
}

}  // namespace torva::platform::qt
