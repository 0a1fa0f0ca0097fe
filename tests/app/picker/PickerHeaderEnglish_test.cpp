#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/picker/PickerHeaderCases.h"
#include "tests/support/InterfaceLanguage.h"

namespace quindle::app {
namespace {

// Fixed before the first lookup of this process.
[[maybe_unused]] const bool kEnglish = testsupport::interfaceLanguage("en");

TEST(PickerHeader, TheQuestionShowsWholeInEnglish) { testing_picker::expectWholeQuestions("Number picks"); }

}  // namespace
}  // namespace quindle::app
