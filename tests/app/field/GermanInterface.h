// Runs the test program's interface in German, as the floating field's expected texts are written: the
// language is fixed at the first lookup, so this is set while the program starts.
#pragma once

#include <cstdlib>
#include <string>

namespace quindle::app::testing_field {

inline const bool kGermanInterface = [] {
  setenv("LANGUAGE", "de_DE", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  // No stored language override from the developer's own preferences.
  const std::string config =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/quindle-field-tests";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  return true;
}();

}  // namespace quindle::app::testing_field
