#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/picker/PickerHeaderCases.h"

namespace quindle::app {
namespace {

// Fixed before the first lookup of this process.
[[maybe_unused]] const bool kEnglish = [] {
  setenv("LANGUAGE", "en", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  setenv("XDG_CONFIG_HOME", "/nonexistent-quindle-test-config", 1);
  return true;
}();

TEST(PickerHeader, TheQuestionShowsWholeInEnglish) { testing_picker::expectWholeQuestions("Number picks"); }

}  // namespace
}  // namespace quindle::app
