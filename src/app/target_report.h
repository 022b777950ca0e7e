#pragma once
// What the console modes say before anything else: the target of the
// conversion in plain words, and the findings of the checks.

#include <optional>
#include <string>
#include <vector>

#include "conversion/preflight.h"
#include "platform/database.h"

namespace torva {

// Server, database, login (never the password), provider and protocol, the
// server's version when known, and, when `small_values` is given, the
// variant that will run, and with `one_pass` how its statements run.
std::vector<std::u16string> TargetLines(const platform::DbTarget& target, std::optional<bool> small_values,
                                        const std::u16string& server_version = {},
                                        std::optional<bool> one_pass = std::nullopt);

// Prints the target of ServerConnectionString and the checks' findings on
// standard error (standard output stays for what --preview lists).
void SayTarget(std::optional<bool> small_values, const std::u16string& server_version = {},
               std::optional<bool> one_pass = std::nullopt);
void SayFindings(const PreflightReport& report);

}  // namespace torva
