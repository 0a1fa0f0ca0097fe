/*
 * Swaps the process environment for a given set of variables and rebuilds the old one from saved
 * copies. The environment is shared by all threads, so no other thread should use it during a
 * swap.
 */
#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>

extern char** environ;

namespace quindle::testing {

namespace {

void replaceWith(const std::vector<std::pair<std::string, std::string>>& variables) {
  ::clearenv();
  for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<std::string, std::string>> variables) {
  // Copied before clearenv drops the entries.
  for (char** var = environ; var != nullptr && *var != nullptr; ++var) saved_.emplace_back(*var);
  replaceWith({variables.begin(), variables.end()});
}

ScopedEnvironment::~ScopedEnvironment() {
  std::vector<std::pair<std::string, std::string>> old;
  for (const std::string& entry : saved_) {
    // Split at the first '=', so "A=b=c" gives the name A and the value "b=c".
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    old.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  replaceWith(old);
}

}  // namespace quindle::testing
