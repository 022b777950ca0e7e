#pragma once
// Sets (or, with nullopt, removes) an environment variable for the life of
// the object, then puts back what was there.

#include <cstdlib>
#include <optional>
#include <string>

namespace torva::test {

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(name, value);
  }
  ~ScopedEnvironment() { Set(name_, old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable there.
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace torva::test
