/*
 * Runs the shared header checks in German, where the key hint begins with "Zahl wählt".
 */
#include <gtest/gtest.h>

#include "tests/app/field/GermanInterface.h"
#include "tests/app/picker/PickerHeaderCases.h"

namespace quindle::app {
namespace {

TEST(PickerHeader, TheQuestionShowsWholeInGerman) { testing_picker::expectWholeQuestions("Zahl wählt"); }

}  // namespace
}  // namespace quindle::app
