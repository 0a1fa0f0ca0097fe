#include "platform/ml/diarizer/LstmRecurrence.h"
#include "tests/platform/ml/CappedRun.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quindle::platform::ml::diarizer {
namespace {

struct Shape {
  int hidden, sequences, frames;
  bool reverse;
};

std::string describe(const Shape& s) {
  return "hidden " + std::to_string(s.hidden) + ", " + std::to_string(s.sequences) + " sequences of " +
         std::to_string(s.frames) + (s.reverse ? " frames, reversed" : " frames");
}

// Pre-activations and weights of the size a trained layer has (|gate| up to a few units).
struct Problem {
  std::vector<float> whhT, gates;
  Problem(const Shape& s, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> w(0.0f, 1.0f / std::sqrt(static_cast<float>(s.hidden)));
    std::normal_distribution<float> g(0.0f, 2.0f);
    std::vector<float> whh(static_cast<std::size_t>(4 * s.hidden) * s.hidden);
    for (float& v : whh) v = w(rng);
    whhT = transposedRecurrentWeight(whh.data(), s.hidden);
    gates.resize(static_cast<std::size_t>(s.sequences) * s.frames * 4 * s.hidden);
    for (float& v : gates) v = g(rng);
  }
};

// Runs the recurrence on a copy of the gates; h lands in [sequences][frames][ld] with ld > hidden, so a
// write past a row shows.
std::vector<float> run(void (*recurrence)(const RecurrenceArgs&), const Problem& p, const Shape& s, int first = 0,
                       int count = -1) {
  if (count < 0) count = s.sequences;
  const int ld = s.hidden + 3;
  std::vector<float> gates(p.gates);
  std::vector<float> y(static_cast<std::size_t>(count) * s.frames * ld, -7.0f);
  std::vector<float> state(static_cast<std::size_t>(count) * 2 * s.hidden);
  RecurrenceArgs a;
  a.whhT = p.whhT.data();
  a.hidden = s.hidden;
  a.sequences = count;
  a.frames = s.frames;
  a.reverse = s.reverse;
  a.gateStride = static_cast<std::int64_t>(s.frames) * 4 * s.hidden;
  a.gates = gates.data() + first * a.gateStride;
  a.y = y.data();
  a.yStride = static_cast<std::int64_t>(s.frames) * ld;
  a.ldy = ld;
  a.state = state.data();
  recurrence(a);
  return y;
}

const Shape kShapes[] = {
    {16, 1, 1, false},   {16, 3, 9, true},   {32, 5, 40, false}, {128, 4, 30, true},
    {128, 6, 25, false}, {64, 2, 100, true}, {8, 3, 20, false},  // 8: no full block of 64 gates
};

// The fast form changes only the exponential (a polynomial within a few units in the last place) and
// contracts products into fused multiply-adds; through a bounded recurrence that stays near 1e-6.
TEST(LstmRecurrence, FastAndPlainAgree) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(describe(s));
    const Problem p(s, 7);
    const auto fast = run(lstmRecurrence, p, s), ref = run(plain::lstmRecurrence, p, s);
    double worst = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
      worst = std::max(worst, static_cast<double>(std::abs(fast[i] - ref[i])));
    EXPECT_LT(worst, 2e-5);
    // Padding past each row is never written.
    const int ld = s.hidden + 3;
    for (std::size_t r = 0; r < ref.size() / ld; ++r)
      for (int j = s.hidden; j < ld; ++j) ASSERT_EQ(fast[r * ld + j], -7.0f) << r;
  }
}

TEST(LstmRecurrence, ASequenceGivesTheSameBitsAloneAsInAGroup) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(describe(s));
    const Problem p(s, 11);
    const auto all = run(lstmRecurrence, p, s);
    const std::size_t per = all.size() / s.sequences;
    for (int q = 0; q < s.sequences; ++q) {
      const auto alone = run(lstmRecurrence, p, s, q, 1);
      EXPECT_EQ(std::memcmp(alone.data(), all.data() + q * per, per * sizeof(float)), 0) << q;
    }
  }
}

}  // namespace
}  // namespace quindle::platform::ml::diarizer
