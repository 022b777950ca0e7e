#pragma once
// The Windows counterpart of tests/support/scoped_environment.h: sets (or,
// with nullopt, removes) an environment variable for the life of the object.

#include <cstdlib>
#include <optional>
#include <string>

namespace torva::test {

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    _putenv_s(name, value ? value->c_str() : "");
  }
  ~ScopedEnvironment() { _putenv_s(name_, old_ ? old_->c_str() : ""); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace torva::test
