/*
 * Exercises a cache that builds shared, read-only sets on demand, and the file identity that tells
 * one state of a file from the next. The cache tests pass in their own build callables, some of
 * which count calls, wait or throw, so each test can tell a reused set from a new one. The
 * concurrency test drives one cache from seven threads, and the identity test changes a real file
 * in a temporary folder.
 */
#include "platform/ml/WeightCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml {
namespace {

struct Numbers {
  std::vector<int> values;
};

std::shared_ptr<const Numbers> numbers(int n) { return std::make_shared<const Numbers>(Numbers{{n, n + 1}}); }

TEST(WeightCache, OneKeyGivesOneSetWhileAModelHoldsIt) {
  WeightCache cache;
  int built = 0;
  // Every call makes a new object with the same contents {1, 2}, so only the addresses and the
  // counter can show whether a set was shared.
  auto build = [&] { return ++built, numbers(1); };
  auto a = cache.get<Numbers>("file a", build);
  auto again = cache.get<Numbers>("file a", build);
  auto other = cache.get<Numbers>("file b", build);
  EXPECT_EQ(a.get(), again.get());
  EXPECT_NE(a.get(), other.get());
  EXPECT_EQ(built, 2);
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_EQ(cache.liveSets(), 2u);

  // The cache holds no set itself: the last holder dropping it frees it, and the next load builds anew.
  const std::weak_ptr<const Numbers> watch = a;
  a.reset();
  // `again` still owns the set, so dropping `a` alone must not free it.
  EXPECT_FALSE(watch.expired());
  again.reset();
  EXPECT_TRUE(watch.expired());
  // Only the set of "file b", held by `other`, is still alive; the freed one must not be counted.
  EXPECT_EQ(cache.liveSets(), 1u);
  auto fresh = cache.get<Numbers>("file a", build);
  EXPECT_EQ(built, 3);
  EXPECT_EQ(fresh->values, (std::vector<int>{1, 2}));
}

TEST(WeightCache, ATypeIsPartOfTheKey) {
  struct Other {
    double x = 0.5;
  };
  WeightCache cache;
  auto n = cache.get<Numbers>("same", [] { return numbers(4); });
  auto o = cache.get<Other>("same", [] { return std::make_shared<const Other>(); });
  EXPECT_EQ(n->values.front(), 4);
  EXPECT_EQ(o->x, 0.5);
  EXPECT_EQ(cache.builds(), 2u);
}

TEST(WeightCache, AFailedBuildCachesNothing) {
  WeightCache cache;
  auto failing = []() -> std::shared_ptr<const Numbers> { throw std::runtime_error("bad file"); };
  // The exception must reach the caller and leave the key usable: the next load runs its own build
  // and gets 9.
  EXPECT_THROW((void)cache.get<Numbers>("k", failing), std::runtime_error);
  auto n = cache.get<Numbers>("k", [] { return numbers(9); });
  EXPECT_EQ(n->values.front(), 9);
}

TEST(WeightCache, ConcurrentLoadsOfOneKeyBuildOnceAndOtherKeysDoNotWait) {
  WeightCache cache;
  std::atomic<int> built{0};
  std::atomic<bool> release{false};
  // The build of "slow" waits until a load of "quick" has finished: were one load to block them all, this
  // would never end.
  auto slow = [&] {
    ++built;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return numbers(1);
  };
  // Sized before the threads start, so nothing reallocates; each thread writes only its own
  // element and the results are read after the joins.
  std::vector<std::shared_ptr<const Numbers>> got(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = cache.get<Numbers>("slow", slow); });
  threads.emplace_back([&] {
    (void)cache.get<Numbers>("quick", [] { return numbers(2); });
    release = true;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(built.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g.get(), got.front().get());
}

TEST(FileIdentity, ChangesWhenTheFileIsReplacedOrRewritten) {
  testsupport::TempFolder temp;
  const auto file = temp.path() / "weights.bin";
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the identity is taken.
  std::ofstream(file) << "0123456789";
  const auto first = fileIdentity(file);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(fileIdentity(temp.path() / "." / "weights.bin"), first) << "the same file by another path";

  // Replaced by rename with the same size: another inode.
  std::ofstream(temp.path() / "next.bin") << "9876543210";
  std::filesystem::rename(temp.path() / "next.bin", file);
  const auto replaced = fileIdentity(file);
  EXPECT_NE(replaced, first);

  // Rewritten in place to another size.
  std::ofstream(file, std::ios::app) << "more";
  EXPECT_NE(fileIdentity(file), replaced);

  EXPECT_EQ(fileIdentity(temp.path() / "missing.bin"), std::nullopt);
}

}  // namespace
}  // namespace quindle::platform::ml
