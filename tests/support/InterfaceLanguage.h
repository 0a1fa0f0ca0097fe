// Fixes a test program's interface language: the language is read once per process, at the first text
// looked up, so this runs while the program starts:
//   [[maybe_unused]] const bool kEnglish = testsupport::interfaceLanguage("en");
// Neither the locale variables nor a language stored in the developer's own settings count, and the shipped
// tables are read from the source tree.
#pragma once

#include <cstdlib>

namespace quindle::testsupport {

inline bool interfaceLanguage(const char* code) {
  setenv("LANGUAGE", code, 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  setenv("XDG_CONFIG_HOME", "/nonexistent-quindle-test-config", 1);
  unsetenv("QUINDLE_RESOURCES");
  return true;
}

}  // namespace quindle::testsupport
