#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

#include "common/program_texts.h"
#include "common/text_utils.h"

namespace torva::platform {
namespace {

Services& State() {
  static Services services;
  return services;
}

// `name` is the accessor's, which a developer looks for.
template <typename T>
T& Require(T* service, const char* name) {
  if (service == nullptr) {
    std::fprintf(stderr, "%s\n", FillText(texts::kServiceNotInstalled, {name}).c_str());
    std::abort();
  }
  return *service;
}

}  // namespace

Services Install(const Services& services) {
  Services previous = State();
  State() = services;
  return previous;
}

const Services& Current() { return State(); }

FileSystem& Files() { return Require(State().files, "platform::Files()"); }
CodePage& AnsiCodePage() { return Require(State().code_page, "platform::AnsiCodePage()"); }
Clock& LocalClock() { return Require(State().clock, "platform::LocalClock()"); }
Registry& LocalMachine() { return Require(State().registry, "platform::LocalMachine()"); }
Database& Db() { return Require(State().database, "platform::Db()"); }
Ui& Interface() { return Require(State().ui, "platform::Interface()"); }
Application& App() { return Require(State().application, "platform::App()"); }
const std::vector<std::u16string>& Arguments() { return State().arguments; }

}  // namespace torva::platform
