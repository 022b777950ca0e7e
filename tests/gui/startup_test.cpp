// The whole start-up sequence in this process: real widgets offscreen, the
// real database layer, the TDS peer as the server.

#include <chrono>
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/startup.h"
#include "common/settings.h"
#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "config/sys_path.h"
#include "conversion/conversion_script.h"
#include "platform/odbc/odbc_database.h"
#include "platform/posix/registry_file.h"
#include "platform/batch_watch.h"
#include "platform/qt/progress_window.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_ui.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace torva {
namespace {

using platform::MessageAnswer;

class StartupTest : public testing::Test {
 protected:
  StartupTest() {
    test::WriteBytes(folder_ / "empty.reg", "REGEDIT4\r\n");
    registry_ = platform::posix::LoadRegistryFile((folder_ / "empty.reg").string(), nullptr);
    std::filesystem::create_directories(folder_ / "install");
    application_.set_show_exceptions(false);
    platform_.services.registry = registry_.get();
    platform_.services.database = &database_;
    platform_.services.ui = &ui_;
    platform_.services.application = &application_;
    platform_.Apply();
    BuildCrcTable();
    SetSysPath(FromUtf8((folder_ / "install").string() + "/"));
  }
  ~StartupTest() override {
    SetSysPath(u"");
    ServerConnectionString.clear();
  }

  void WriteConfig() {
    StringList plain;
    plain.SetText(u"[ADMIN]\r\nSERVER=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) +
                  u"\r\nDATABASE=ADMDB\r\nSSW=0\r\nUSER=torva\r\nPASSWORD=clave\r\nTempo=" +
                  FromUtf8(folder_.path().string()) + u"\r\n");
    StringList file;
    file.Add(ScrambleText(plain.Text()));
    file.SaveToFile(ConfigFileName());
  }

  std::vector<std::u16string> Messages() const {
    std::vector<std::u16string> texts;
    for (const auto& shown : ui_.shown()) texts.push_back(shown.text);
    return texts;
  }

  test::TdsPeer peer_;
  test::TempFolder folder_;
  test::PlatformScope platform_;
  std::unique_ptr<platform::Registry> registry_;
  platform::odbc::OdbcDatabase database_;
  platform::qt::QtUi ui_;
  platform::qt::QtApplication application_;
};

TEST_F(StartupTest, ConnectsShowsTheWindowAndEjecutarConvertsOnASecondConnection) {
  WriteConfig();
  // A server where the checks before "Ejecutar" find no risk.
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  int connections_during_batch = -1;
  bool back_to_one_open = false;
  bool splash_hidden = false;
  // The splash repaints before the connection is made, which runs pending
  // timers: wait for the main window to be on screen.
  QTimer poll;
  // Generous for a loaded machine under the sanitizers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* window = application_.MainWindow();
    if (window == nullptr || !window->isVisible()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no main window";
        QApplication::quit();
      }
      return;
    }
    poll.stop();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "fmPicInit") splash_hidden = !top->isVisible();
    }
    ui_.SetNextAnswer(MessageAnswer::kYes);
    ui_.SetNextAnswer(MessageAnswer::kOk);
    window->findChild<QPushButton*>("OkBtn")->click();
    connections_during_batch = peer_.connections_accepted();
    // The conversion's own connection closes; the data module's stays open.
    back_to_one_open = peer_.WaitForOpenConnections(1, std::chrono::seconds(10));
    window->findChild<QPushButton*>("OutBtn")->click();
  });
  poll.start(10);
  EXPECT_EQ(RunStartupSequence(), 0);

  ASSERT_GE(peer_.logins().size(), 1u);
  EXPECT_EQ(peer_.logins()[0].user, u"torva");
  EXPECT_EQ(peer_.logins()[0].password, u"clave");
  EXPECT_EQ(peer_.logins()[0].database, u"ADMDB");
  EXPECT_TRUE(splash_hidden);
  // The data module's, the checks' (closed before the confirmation), the
  // conversion's and the one that confirms its commit.
  EXPECT_EQ(connections_during_batch, 4);
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
  EXPECT_TRUE(back_to_one_open);
  const std::vector<std::u16string> batches = peer_.batches();
  EXPECT_NE(std::find(batches.begin(), batches.end(), u"SET DATEFORMAT YMD \r" + BuildConversionScript(false)),
            batches.end());
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Está seguro de realizar ésta operación", u"Proceso concluido!"}));
  EXPECT_EQ(ui_.shown().back().caption, u"TORVA Enterprise");
  EXPECT_TRUE(peer_.WaitForOpenConnections(0, std::chrono::seconds(10))) << "the data module closed its connection";
}

// What the progress dialog showed once `seen` was true of it.
struct DialogSeen {
  bool seen = false;
  QString line, notice;
  int bar = -1;
  bool modal = false;
  int buttons = -1;
};

// Clicks Ejecutar once the window shows (answering Sí to each box of
// `yes_boxes` before the OK of "Proceso concluido!"), waits while the held
// batch runs until the progress dialog shows what `seen` expects, releases
// the batch, and leaves with Salir once the dialog is gone.
DialogSeen WatchProgressDialog(test::TdsPeer& peer, platform::qt::QtApplication& application,
                               platform::qt::QtUi& ui, int yes_boxes,
                               const std::function<bool(const platform::qt::ProgressDialog&)>& seen) {
  DialogSeen result;
  bool clicked = false;
  // Generous for a loaded machine under the sanitizers; it ends as soon as
  // the dialog shows what is expected.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  QTimer poll;
  // The batch goes on; once its dialog is gone, Salir (or, when the window
  // never showed, the application's end), so that a test that fails ends.
  const auto finish = [&] {
    poll.stop();
    peer.ReleaseHeldBatches();
    QTimer* close = new QTimer(&poll);
    QObject::connect(close, &QTimer::timeout, [&application, close] {
      for (QWidget* other : QApplication::topLevelWidgets()) {
        if (qobject_cast<platform::qt::ProgressDialog*>(other) != nullptr && other->isVisible()) return;
      }
      QWidget* window = application.MainWindow();
      if (window == nullptr) {
        close->stop();
        QApplication::exit(0);
        return;
      }
      // The dialog may be hidden while Ejecutar's work still runs, Salir
      // off until it ends: a click then would do nothing.
      auto* salir = window->findChild<QPushButton*>("OutBtn");
      if (!salir->isEnabled() || QApplication::activeModalWidget() != nullptr) return;
      close->stop();
      salir->click();
    });
    close->start(10);
  };
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the progress dialog never showed what was expected; last line: "
                    << result.line.toStdString();
      finish();
      return;
    }
    QWidget* window = application.MainWindow();
    if (!clicked) {
      if (window == nullptr || !window->isVisible()) return;
      clicked = true;
      for (int i = 0; i < yes_boxes; ++i) ui.SetNextAnswer(MessageAnswer::kYes);
      ui.SetNextAnswer(MessageAnswer::kOk);
      // The click runs the conversion; this timer goes on inside its dialog.
      QMetaObject::invokeMethod(window->findChild<QPushButton*>("OkBtn"), "click", Qt::QueuedConnection);
      return;
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<platform::qt::ProgressDialog*>(top);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      result.line = dialog->line()->text();
      result.notice = dialog->notice()->isVisible() ? dialog->notice()->text() : QString();
      if (!seen(*dialog)) return;
      result.seen = true;
      result.bar = dialog->bar()->value();
      result.modal = dialog->isModal();
      result.buttons = static_cast<int>(dialog->findChildren<QPushButton*>().size());
      finish();
      return;
    }
  });
  poll.start(10);
  EXPECT_EQ(RunStartupSequence(), 0);
  return result;
}

// While the batch runs, a small modal dialog over the window shows what the
// server says: the pair, the column's place, the rows done, on a bar; it has
// no Cancel button, and goes when the batch ends.
TEST_F(StartupTest, AProgressDialogShowsThePairTheServerConverts) {
  WriteConfig();
  test::AnswerPreflight(peer_);
  test::AnswerConversion(peer_);
  peer_.HoldBatchesContaining(u"McursorCA");
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  const DialogSeen dialog = WatchProgressDialog(peer_, application_, ui_, 1, [](const auto& shown) {
    return shown.line()->text().startsWith("Convirtiendo SAFACT.Monto");
  });
  EXPECT_TRUE(dialog.line.startsWith("Convirtiendo SAFACT.Monto: columna 3 de 3, 75 % de las filas, "))
      << dialog.line.toStdString();
  EXPECT_EQ(dialog.bar, 75);
  EXPECT_TRUE(dialog.modal);
  EXPECT_EQ(dialog.buttons, 0);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Está seguro de realizar ésta operación", u"Proceso concluido!"}));
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
}

// A login without the permission a SQL Server 2022 asks for sees no other
// session's request, so the server tells nothing of the batch: the dialog
// names the permission once and shows the time alone.
TEST_F(StartupTest, WithoutThePermissionTheProgressDialogSaysWhyItShowsTheTimeAlone) {
  WriteConfig();
  peer_.SetServerVersion(u"16.0.1000.6");
  test::PreflightAnswers answers;
  answers.view_server_state = false;
  test::AnswerPreflight(peer_, answers);
  test::AnswerConversion(peer_);
  peer_.HoldBatchesContaining(u"McursorCA");
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  // The checks' warning (the sessions could not be seen), the confirmation.
  const DialogSeen dialog = WatchProgressDialog(peer_, application_, ui_, 2, [](const auto& shown) {
    return shown.notice()->isVisible() && shown.line()->text().startsWith("Convirtiendo... 00:");
  });
  EXPECT_TRUE(dialog.seen);
  EXPECT_EQ(dialog.notice.toStdString(), "sin permiso VIEW SERVER PERFORMANCE STATE: se muestra solo el tiempo");
  EXPECT_TRUE(dialog.line.startsWith("Convirtiendo... 00:")) << dialog.line.toStdString();
  EXPECT_EQ(test::BatchesWith(peer_, u"sys.dm_exec_requests"), 0);
  EXPECT_EQ(Messages().back(), u"Proceso concluido!");
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u);
}

TEST_F(StartupTest, ARefusedLoginEndsWithTheMessageAndNoWindow) {
  WriteConfig();
  peer_.RefuseLogins(true);
  EXPECT_EQ(RunStartupSequence(), 0);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"Error al conectarse al servidor!"});
  EXPECT_EQ(application_.MainWindow(), nullptr);
  // The box's details: what was tried, never the password, and why.
  const std::string details = ToUtf8(ui_.shown().at(0).details);
  EXPECT_THAT(details, testing::StartsWith("Se intentó conectar con:\n  Servidor: 127.0.0.1," +
                                           std::to_string(peer_.port()) + "\n  Base de datos: ADMDB\n"));
  EXPECT_THAT(details, testing::HasSubstr("\nMotivo: "));
  EXPECT_THAT(details, testing::HasSubstr("Login failed for user 'torva'"));
  EXPECT_THAT(details, testing::Not(testing::HasSubstr("clave")));
}

TEST_F(StartupTest, NoConfigurationEndsWithTheMessageAndNoWindow) {
  EXPECT_EQ(RunStartupSequence(), 0);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"No hay parámetros de conexión"});
  EXPECT_EQ(application_.MainWindow(), nullptr);
  EXPECT_EQ(peer_.connections_accepted(), 0);
}

}  // namespace
}  // namespace torva
