#include "app/startup.h"

#include <memory>

#include "app/data_module.h"
#include "app/splash.h"
#include "common/interface_texts.h"
#include "common/settings.h"
#include "config/connection.h"
#include "config/sys_path.h"
#include "conversion/conversion_window.h"
#include "platform/platform.h"

namespace torva {

void InitializeProcess() {
  InitSettings();
  BuildCrcTable();
  InitSysPath();
}

void FinalizeProcess() {
  FinalizeSysPath();
  FinalizeSettings();
}

int RunStartupSequence() {
  // The connection comes after the splash: its driver loads meanwhile.
  platform::Db().LoadDriverAhead();
  platform::Application& app = platform::App();
  // A missing style has already been reported by the platform; the standard
  // look serves.
  app.ApplyStyle(kStyleName);
  app.SetTitle(kApplicationTitle);
  app.SetHelpFile(kHelpFileName);

  std::unique_ptr<platform::SplashFormView> splash_view = app.CreateSplashForm();
  auto splash = std::make_unique<TfmPicInit>(*splash_view);
  splash_view->SetNameModulo(kModuloAdministrativoText);
  splash_view->Show();
  splash_view->SetProgressPosition(0);
  splash_view->SetProgressMinimum(0);
  splash_view->SetProgressMaximum(100);
  splash_view->Repaint();

  auto data_module = std::make_unique<TfmDataM>();
  if (ConnectToServer(fmDataM->SrvConnection(), u"ADMIN")) {
    splash_view->Hide();
    std::unique_ptr<platform::ConversionFormView> view = app.CreateConversionForm();
    TForm4 form(*view);
    app.Run();
  }
  // The splash goes first; the application's own windows and the data
  // module (closing the connection) follow at the end of the process.
  splash.reset();
  splash_view.reset();
  data_module.reset();
  return 0;
}

}  // namespace torva
