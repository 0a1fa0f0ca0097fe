/*
 * Checks number-to-text conversion from two sides: tables fix the exact spelling, and a seeded
 * random run parses the text back and demands the same value. Whole numbers keep a ".0", so the
 * text still reads as floating point.
 */
#include "platform/foundation/text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace quindle::platform::text {
namespace {

TEST(NumberText, DoublesReadAsWritten) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {-123.456, "-123.456"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {9007199254740992.0, "9007199254740992.0"},  // the largest whole number a double holds exactly
      {1e16, "1e+16"},
      {-2.5e300, "-2.5e+300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(describeNumber(c.value), c.want);
  }
}

// The float must reach describeNumber as a float: widened to double first, 0.1f would need the
// longer digits to read back.
TEST(NumberText, FloatsUseTheirOwnShortestForm) {
  struct Case {
    float value;
    const char* want;
  };
  const Case cases[] = {
      {0.1f, "0.1"},  // not the double nearest 0.1f, "0.10000000149011612"
      {16777216.0f, "16777216.0"},
      {16777218.0f, "1.6777218e+07"},
      {3e-5f, "3e-05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(describeNumber(c.value), c.want);
  }
}

TEST(NumberText, EveryFormReadsBackAsTheSameValue) {
  std::mt19937_64 random(7);
  // Powers down to 1e-320 reach the subnormal doubles, while the top, 10 * 1e300, stays finite.
  std::uniform_int_distribution<int> exponent(-320, 300);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 2000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    const float single = static_cast<float>(value);
    const std::string text = describeNumber(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // A double above about 3.4e38 has no finite float, so only the double half is checked there.
    if (std::isfinite(single)) {
      const std::string singleText = describeNumber(single);
      EXPECT_EQ(std::strtof(singleText.c_str(), nullptr), single) << singleText;
    }
  }
}

TEST(NumberText, FormattedHasNoLengthLimit) {
  // 5000 characters outgrow any small stack buffer, so the result's length has to be measured
  // rather than assumed.
  const std::string longText(5000, 'x');
  EXPECT_EQ(formatted("%s|%d", longText.c_str(), 42), longText + "|42");
  EXPECT_EQ(formatted("%s", ""), "");
}

}  // namespace
}  // namespace quindle::platform::text
