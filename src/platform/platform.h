#pragma once
// The platform services in force for the process, installed once at start-up
// (the program installs the real ones, tests their own).

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/database.h"
#include "platform/file_system.h"
#include "platform/forms.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace torva::platform {

struct Services {
  FileSystem* files = nullptr;
  CodePage* code_page = nullptr;
  Clock* clock = nullptr;
  Registry* registry = nullptr;
  Database* database = nullptr;
  Ui* ui = nullptr;
  Application* application = nullptr;
  // The command-line arguments, the program's own name excluded.
  std::vector<std::u16string> arguments;
};

// Replaces the services in force; gives the ones it replaced.
Services Install(const Services& services);
const Services& Current();

// Each of these expects its service to be installed.
FileSystem& Files();
CodePage& AnsiCodePage();
Clock& LocalClock();
Registry& LocalMachine();
Database& Db();
Ui& Interface();
Application& App();
const std::vector<std::u16string>& Arguments();

}  // namespace torva::platform
