#include "platform/desktop/x11/SyntheticKeysLedger.h"

#include <gtest/gtest.h>

namespace quindle::platform::desktop::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = SyntheticKeysLedger::Clock;

TEST(SyntheticKeysLedger, TakesEachSentEventOnceByKeyAndDirection) {
  SyntheticKeysLedger ledger;
  const auto t = Clock::now();
  ledger.expect(37, true, t);   // Ctrl down
  ledger.expect(55, true, t);   // V down
  ledger.expect(55, false, t);  // V up
  ledger.expect(37, false, t);  // Ctrl up
  EXPECT_FALSE(ledger.consume(105, false, t)) << "the user's Right Ctrl is not ours";
  EXPECT_FALSE(ledger.consume(55, true, t + 1ms) && ledger.consume(55, true, t + 1ms))
      << "one press sent, one press taken";
  EXPECT_TRUE(ledger.consume(37, true, t + 1ms));
  EXPECT_TRUE(ledger.consume(55, false, t + 1ms));
  EXPECT_TRUE(ledger.consume(37, false, t + 1ms));
  EXPECT_EQ(ledger.pending(), 0u);
  EXPECT_FALSE(ledger.consume(37, true, t + 2ms)) << "a later press of the user's";
}

TEST(SyntheticKeysLedger, ARecordThatMetNoEventNeverSwallowsALaterKey) {
  SyntheticKeysLedger ledger;
  const auto t = Clock::now();
  ledger.expect(105, false, t);  // a release of the user's Right Ctrl that never came back
  EXPECT_FALSE(ledger.consume(105, false, t + SyntheticKeysLedger::kLifetime));
  EXPECT_EQ(ledger.pending(), 0u);
  ledger.expect(105, false, t);
  EXPECT_TRUE(ledger.consume(105, false, t + SyntheticKeysLedger::kLifetime - 1ms));
}

TEST(SyntheticKeysLedger, SameKeySentTwiceIsTakenTwice) {
  SyntheticKeysLedger ledger;
  const auto t = Clock::now();
  for (int i = 0; i < 2; ++i) {
    ledger.expect(36, true, t);
    ledger.expect(36, false, t);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(ledger.consume(36, true, t));
    EXPECT_TRUE(ledger.consume(36, false, t));
  }
  EXPECT_FALSE(ledger.consume(36, true, t));
}

}  // namespace
}  // namespace quindle::platform::desktop::x11
