/*
 * Checks how a rate is learned from samples and kept. learn() turns a recorded length and the time
 * taken into one rate, puts it in the WaitRateStore and logs a line; rate() answers from what the
 * store holds. The first tests use a store in memory, the later ones a settings file that is
 * closed and opened again.
 */
#include "app/model/WaitEstimate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NumericLocale.h"

namespace quindle::app {
namespace {

class MemoryStore : public WaitRateStore {
 public:
  std::vector<double> rates;
  int saves = 0;
  std::vector<double> load() const override { return rates; }
  void save(const std::vector<double>& r) override {
    rates = r;
    ++saves;
  }
};

// estimate works on store and log, so both are declared before it and destroyed after it. The
// lambda holds this, so a Fixture must stay where it was made.
struct Fixture {
  MemoryStore store;
  std::vector<std::string> log;
  WaitEstimate estimate{store, [this](std::string_view line) { log.emplace_back(line); }};
};

// The expected rate is the one at index n/2 of the sorted rates: eight give index 4, here 0.5, and
// two give the larger. With nothing stored it is 0.16.
TEST(WaitEstimate, RateIsTheUpperMedian) {
  struct Case {
    std::vector<double> stored;
    double rate;
  };
  const std::vector<Case> cases = {
      {{}, 0.16},
      {{0.1, 0.3}, 0.3},
      {{0.3, 0.1, 0.2}, 0.2},
      {{0.8, 0.1, 0.7, 0.2, 0.6, 0.3, 0.5, 0.4}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    Fixture f;
    f.store.rates = c.stored;
    EXPECT_DOUBLE_EQ(f.estimate.rate(), c.rate);
  }
}

// A sample is (took - 0.7) / recorded, held between 0.03 and 1.0: 10.0 and 2.7 give 0.2, while
// 10.0 and 30.0 would give 2.93 and end at 1.0. A recorded length under 5.0 or a NaN teaches
// nothing; an infinite one divides down to 0 and is stored as 0.03.
TEST(WaitEstimate, LearnStoresAClampedSample) {
  struct Case {
    double recorded;
    double took;
    std::vector<double> stored;  // empty: nothing learned
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {4.99, 3.0, {}},
      {nan, 3.0, {}},
      {5.0, nan, {}},
      {5.0, 0.7, {0.03}},
      {10.0, 30.0, {1.0}},
      {10.0, 2.7, {0.2}},
      {std::numeric_limits<double>::infinity(), 3.0, {0.03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recorded) + " / " + std::to_string(c.took));
    Fixture f;
    f.estimate.learn(c.recorded, c.took);
    ASSERT_EQ(f.store.rates.size(), c.stored.size());
    if (c.stored.empty()) {
      EXPECT_EQ(f.store.saves, 0);
      EXPECT_TRUE(f.log.empty());
    } else {
      EXPECT_NEAR(f.store.rates[0], c.stored[0], 1e-12);
    }
  }
}

TEST(WaitEstimate, KeepsTheLatestEightAndLogsTheNewRate) {
  Fixture f;
  for (int k = 1; k <= 9; ++k) f.estimate.learn(10.0, 0.7 + k * 0.5);  // rates 0.05, 0.10, …, 0.45
  ASSERT_EQ(f.store.rates.size(), 8U);
  EXPECT_NEAR(f.store.rates.front(), 0.10, 1e-12);
  EXPECT_NEAR(f.store.rates.back(), 0.45, 1e-12);
  ASSERT_EQ(f.log.size(), 9U);
  EXPECT_EQ(f.log[0], "wait estimate: took 1.2s for 10.0s → rate 0.050 (median of 1)");
  // 0.05 has dropped out, so 0.10 to 0.45 remain and index 4 is 0.30.
  EXPECT_EQ(f.log[8], "wait estimate: took 5.2s for 10.0s → rate 0.300 (median of 8)");
}

TEST(WaitEstimate, TheLogLineKeepsItsFormUnderACommaLocale) {
  const testsupport::CommaDecimalLocale comma;
  if (!comma.active()) QUINDLE_FIXTURE_MISSING() << comma.reason();
  Fixture f;
  f.estimate.learn(12.25, 3.15);
  ASSERT_EQ(f.log.size(), 1U);
  // 12.25 is exact in binary and the tie rounds to the even digit, 12.2; 3.15 is held slightly
  // below its value and gives 3.1.
  EXPECT_EQ(f.log[0], "wait estimate: took 3.1s for 12.2s → rate 0.200 (median of 1)");
}

}  // namespace
}  // namespace quindle::app

namespace quindle::app {
namespace {

class DefaultsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wait-estimate-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "defaults.json"; }

 private:
  std::filesystem::path dir_;
};

TEST_F(DefaultsStoreTest, RatesSurviveARestart) {
  {
    platform::defaults::SettingsStore defaults(file());
    DefaultsWaitRateStore store(defaults);
    WaitEstimate estimate(store, nullptr);
    estimate.learn(10.0, 2.7);
    estimate.learn(10.0, 4.7);
  }
  // The first store is gone by here, so the rates can only come from the file.
  platform::defaults::SettingsStore reopened(file());
  DefaultsWaitRateStore store(reopened);
  EXPECT_THAT(store.load(),
              ::testing::ElementsAre(::testing::DoubleNear(0.2, 1e-12), ::testing::DoubleNear(0.4, 1e-12)));
  EXPECT_DOUBLE_EQ(WaitEstimate(store, nullptr).rate(), 0.4);
}

// One wrong element spoils the whole list: [0.1, "0.2"] gives 0.16, not 0.1. The next learn()
// replaces the value with its own sample, (5.7 - 0.7) / 10 = 0.5.
TEST_F(DefaultsStoreTest, AStoredValueOfTheWrongTypeCountsAsEmpty) {
  for (const char* stored : {R"("0.3")", R"([0.1, "0.2"])", R"({"a": 0.1})", R"([0.1, null])", R"(true)"}) {
    SCOPED_TRACE(stored);
    platform::defaults::SettingsStore defaults(file());
    ASSERT_TRUE(defaults.set(WaitEstimate::kDefaultsKey, platform::json::parse(stored)));
    DefaultsWaitRateStore store(defaults);
    WaitEstimate estimate(store, nullptr);
    EXPECT_DOUBLE_EQ(estimate.rate(), 0.16);
    estimate.learn(10.0, 5.7);
    EXPECT_THAT(store.load(), ::testing::ElementsAre(::testing::DoubleNear(0.5, 1e-12)));
  }
}

}  // namespace
}  // namespace quindle::app
