#include "app/startup.h"

#include "common/settings.h"
#include "conversion/conversion_window.h"
#include "platform/platform.h"

namespace torva {

void InitializeProcess() { InitSettings(); }

void FinalizeProcess() { FinalizeSettings(); }

int RunStartupSequence() {
  platform::Application& app = platform::App();
  // A missing style has already been reported by the platform; the standard
  // look serves.
  app.ApplyStyle(kStyleName);
  app.SetTitle(kApplicationTitle);
  app.SetHelpFile(kHelpFileName);
  std::unique_ptr<platform::ConversionFormView> view = app.CreateConversionForm();
  TForm4 form(*view);
  app.Run();
  return 0;
}

}  // namespace torva
