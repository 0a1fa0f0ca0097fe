/*
 * Looks up C functions in libraries loaded at run time and checks which error text is kept. The
 * second constructor argument opens the message, and the first failure stays when others follow. A
 * library that cannot be loaded stops the lookups, whereas a missing function does not.
 */
#include "platform/foundation/system/SharedLibraries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quindle::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibraries, FindsAFunctionInAnyOfTheLibraries) {
  SharedLibraries libraries({"libm.so.6", "libc.so.6"}, "Cannot test");
  EXPECT_NE(libraries.find("cos"), nullptr);
  EXPECT_NE(libraries.find("strlen"), nullptr);
  EXPECT_EQ(libraries.error(), "");
}

TEST(SharedLibraries, AMissingLibraryIsNamedAndNothingIsFoundAfterIt) {
  SharedLibraries libraries({"libc.so.6", "libquindle-absent.so.7", "libm.so.6"}, "Audio cannot be decoded");
  // The reason in the brackets comes from the system's loader, so only the text before it is
  // compared.
  EXPECT_THAT(libraries.error(), StartsWith("Audio cannot be decoded: libquindle-absent.so.7 cannot be loaded ("));
  // strlen is in libc.so.6, which is listed before the absent library, yet it is refused too.
  EXPECT_EQ(libraries.find("strlen"), nullptr);
}

TEST(SharedLibraries, TheFirstMissingFunctionIsKept) {
  SharedLibraries libraries({"libc.so.6"}, "Nothing can be downloaded");
  EXPECT_EQ(libraries.find("quindle_absent_one"), nullptr);
  EXPECT_EQ(libraries.find("quindle_absent_two"), nullptr);
  libraries.fail("a set-up failed");
  EXPECT_EQ(libraries.error(), "Nothing can be downloaded: no function quindle_absent_one in libc.so.6");
  EXPECT_NE(libraries.find("strlen"), nullptr);
}

TEST(SharedLibraries, ASetUpFailureIsKeptWhenNothingElseFailed) {
  SharedLibraries libraries({"libc.so.6"}, "Cannot reach the sound server");
  libraries.fail("libc cannot be set up (code 2)");
  EXPECT_THAT(libraries.error(), HasSubstr("Cannot reach the sound server: libc cannot be set up (code 2)"));
}

}  // namespace
}  // namespace quindle::platform
