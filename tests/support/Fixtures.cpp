#include "tests/support/Fixtures.h"

#include <cstdlib>
#include <string_view>

namespace quindle::testsupport {

bool fixturesRequired() {
  const char* value = std::getenv("QUINDLE_REQUIRE_FIXTURES");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

::testing::TestPartResult::Type missingFixtureOutcome() {
  return fixturesRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace quindle::testsupport
