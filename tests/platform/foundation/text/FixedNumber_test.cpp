/*
 * Pins fixedNumber's output: a point whatever the locale, the asked number of decimals, and words
 * for values that are not finite.
 */
#include "platform/foundation/text/FixedNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/NumericLocale.h"

namespace quindle::platform::text {
namespace {

TEST(FixedNumber, KeepsThePointUnderACommaLocale) {
  const testsupport::CommaDecimalLocale comma;  // printf would now write "0,50"
  EXPECT_EQ(fixedNumber(0.5, 2), "0.50");
  EXPECT_EQ(fixedNumber(2.0 / 3.0, 3), "0.667");
  EXPECT_EQ(fixedNumber(-1.25, 0), "-1");
  EXPECT_EQ(fixedNumber(-0.001, 2), "-0.00");
  EXPECT_EQ(fixedNumber(1e300, 2).size(), 304u);
  // 309 whole digits, the point and 60 decimals; a fixed-size buffer would cut this short.
  EXPECT_EQ(fixedNumber(std::numeric_limits<double>::max(), 60).size(), 309u + 61u);
  EXPECT_EQ(fixedNumber(std::nan(""), 2), "nan");
  EXPECT_EQ(fixedNumber(-INFINITY, 2), "-inf");
}

}  // namespace
}  // namespace quindle::platform::text
