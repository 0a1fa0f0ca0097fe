// A test whose fixture is missing (the trained test model, a sound server, a comma-decimal locale) skips
// where a developer runs it, so the rest of the suite still tells something; under QUINDLE_REQUIRE_FIXTURES
// (set by CI) the same test fails, so a run that lost its fixtures cannot pass.
//
//     if (!model) QUINDLE_FIXTURE_MISSING() << why;
#pragma once

#include <gtest/gtest.h>

namespace quindle::testsupport {

// True when QUINDLE_REQUIRE_FIXTURES is set to anything but "" or "0".
[[nodiscard]] bool fixturesRequired();
[[nodiscard]] ::testing::TestPartResult::Type missingFixtureOutcome();

}  // namespace quindle::testsupport

// Ends the current test function as skipped, or as failed when fixtures are required; the streamed text
// says what is missing.
#define QUINDLE_FIXTURE_MISSING() \
  return GTEST_MESSAGE_("missing test fixture", ::quindle::testsupport::missingFixtureOutcome())
