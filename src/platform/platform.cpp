#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace torva::platform {
namespace {

Services& State() {
  static Services services;
  return services;
}

template <typename T>
T& Require(T* service, const char* name) {
  if (service == nullptr) {
    std::fprintf(stderr, "internal error: platform service '%s' is not installed\n", name);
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

FileSystem& Files() { return Require(State().files, "files"); }
CodePage& AnsiCodePage() { return Require(State().code_page, "code page"); }
Clock& LocalClock() { return Require(State().clock, "clock"); }
Registry& LocalMachine() { return Require(State().registry, "registry"); }
Database& Db() { return Require(State().database, "database"); }
Ui& Interface() { return Require(State().ui, "ui"); }
Application& App() { return Require(State().application, "application"); }
const std::vector<std::u16string>& Arguments() { return State().arguments; }

}  // namespace torva::platform
