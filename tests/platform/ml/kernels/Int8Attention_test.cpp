#include "platform/ml/kernels/Int8Attention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/kernels/x86/Avx2Int8Attention.h"
#include "tests/platform/ml/CappedRun.h"

namespace quindle::platform::ml::kernels {
namespace {

const char* nameOf(BytePairs form) { return form == BytePairs::vnni ? "vnni" : "maddubs"; }

// One head's operands and its arrays packed in a form.
struct Packed {
  AttentionLayout layout;
  std::vector<std::uint8_t> queries;
  std::vector<std::int8_t> keys;
  std::vector<std::int16_t> values;
  std::vector<float> queryScales, valueScales, keyColumnScales;
  std::vector<std::int32_t> keyOffsets;
  Int8AttentionHead head;

  Packed(int frames, int width) : layout{frames, width} {
    const std::size_t padded = static_cast<std::size_t>(layout.paddedFrames()), all = layout.headElements();
    // Filled with what a missed write would show.
    queries.assign(all, 0xAB);
    keys.assign(all, 99);
    values.assign(all, 99);
    queryScales.assign(padded, 7.0f);
    keyOffsets.assign(padded, 7);
    valueScales.assign(static_cast<std::size_t>(width), 0.0f);
    keyColumnScales.assign(static_cast<std::size_t>(width), 0.0f);
    head = {queries.data(), queryScales.data(), keys.data(),           keyOffsets.data(),
            values.data(),  valueScales.data(), keyColumnScales.data()};
  }
};

struct Operands {
  int frames, width;
  std::size_t stride;
  std::vector<float> q, k, v;
};

// Queries and keys of magnitude `spread` (scores of a few units at 1, in the tens at 4), values of 1, in
// rows of a stride wider than the head.
Operands operands(int frames, int width, float spread) {
  Operands o{frames, width, static_cast<std::size_t>(width) + 3, {}, {}, {}};
  const std::size_t n = static_cast<std::size_t>(frames) * o.stride;
  o.q.resize(n);
  o.k.resize(n);
  o.v.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    o.q[i] = spread * static_cast<float>(std::sin(0.731 * static_cast<double>(i) + 1.0));
    o.k[i] = spread * static_cast<float>(std::sin(1.37 * static_cast<double>(i) + 2.0));
    o.v[i] = static_cast<float>(std::cos(0.913 * static_cast<double>(i)));
  }
  return o;
}

// Packed in pieces, as the encoder's threads do, each reading only its own rows: one key block, a longer
// piece and the last, which ends on the padding.
using PackRows = void (*)(const AttentionLayout&, BytePairs, const float*, const float*, const float*, std::size_t,
                          float, int, int, const Int8AttentionHead&);

void pack(const Operands& o, BytePairs form, float scale, Packed& p, PackRows packRows = packInt8AttentionRows) {
  int8ColumnScales(o.v.data(), o.stride, o.frames, o.width, p.valueScales.data());
  int8ColumnScales(o.k.data(), o.stride, o.frames, o.width, p.keyColumnScales.data());
  const int split = o.frames / 2 / kAttentionKeyBlock * kAttentionKeyBlock;
  const int first = std::min(split, kAttentionKeyBlock);
  for (const auto& [t0, t1] : {std::pair{0, first}, std::pair{first, split}, std::pair{split, o.frames}}) {
    const auto piece = [&, t0 = t0, t1 = t1](const std::vector<float>& all) {
      return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(t0) * o.stride),
                                all.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(t1) * o.stride));
    };
    const std::vector<float> qp = piece(o.q), kp = piece(o.k), vp = piece(o.v);
    packRows(p.layout, form, qp.data(), kp.data(), vp.data(), o.stride, scale, t0, t1, p.head);
  }
}

// The plain loops take either form on any processor.
const BytePairs kForms[] = {BytePairs::maddubs, BytePairs::vnni};

struct Case {
  int frames, width;
  float spread;
};

class Int8AttentionTest : public ::testing::TestWithParam<Case> {};

// The kernel against its plain twin on the same packed arrays: the integer sums are the same, the
// exponentials differ in their last bits, which can move a probability by one step of its rounding
// (1/32767 of the row's largest): far inside 0.1 % of the largest value.
TEST_P(Int8AttentionTest, KernelMatchesItsPlainTwin) {
  const auto [frames, width, spread] = GetParam();
  const Operands o = operands(frames, width, spread);
  const float scale = 1.0f / std::sqrt(static_cast<float>(width));
  bool ran = false;
  for (BytePairs form : {BytePairs::maddubs, BytePairs::vnni}) {
    if (!x86::int8AttentionSupported(form, width)) continue;
    SCOPED_TRACE(nameOf(form));
    ran = true;
    Packed p(frames, width);
    pack(o, form, scale, p);
    const std::size_t outStride = static_cast<std::size_t>(width) + 1;
    std::vector<float> fast(static_cast<std::size_t>(frames) * outStride, -5.0f), twin(fast);
    // Rows in pieces of uneven length, so every group size the kernel has runs; the gap column after every
    // row must stay as it was.
    for (int row0 = 0; row0 < frames;) {
      const int rows = std::min(frames - row0, 1 + row0 % 11);
      attendInt8(p.layout, form, p.head, row0, rows, fast.data() + static_cast<std::size_t>(row0) * outStride,
                 outStride);
      plain::attendInt8(p.layout, form, p.head, row0, rows, twin.data() + static_cast<std::size_t>(row0) * outStride,
                        outStride);
      row0 += rows;
    }
    for (int r = 0; r < frames; ++r) {
      for (int c = 0; c < width; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * outStride + static_cast<std::size_t>(c);
        ASSERT_NEAR(fast[i], twin[i], 0.001f) << "row " << r << " column " << c;
      }
      ASSERT_EQ(fast[static_cast<std::size_t>(r) * outStride + static_cast<std::size_t>(width)], -5.0f)
          << "wrote past row " << r;
    }
  }
  if (!ran) GTEST_SKIP() << "no AVX2 here (or above the cap)";
}

// The plain twin of each form against softmax(q kᵀ) v in double from the unrounded operands: what is
// compared is the rounding of the operands (q to ±127 or ±63 steps, k and v to ±127 steps of their
// columns) and of the probabilities (to 32767 steps of the row's largest). Measured at most 1 % of the
// largest value in either form (the peaked scores of 32 columns); the bound leaves room.
TEST_P(Int8AttentionTest, StaysWithinItsRoundingOfTheExactAttention) {
  const auto [frames, width, spread] = GetParam();
  const Operands o = operands(frames, width, spread);
  const float scale = 1.0f / std::sqrt(static_cast<float>(width));
  std::vector<float> want(static_cast<std::size_t>(frames) * static_cast<std::size_t>(width));
  plain::attention(o.q.data(), o.k.data(), o.v.data(), o.stride, frames, width, scale, want.data(),
                   static_cast<std::size_t>(width));
  for (BytePairs form : kForms) {
    SCOPED_TRACE(nameOf(form));
    Packed p(frames, width);
    pack(o, form, scale, p);
    std::vector<float> got(want.size());
    plain::attendInt8(p.layout, form, p.head, 0, frames, got.data(), static_cast<std::size_t>(width));
    const float bound = 0.02f;
    float worst = 0.0f;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
    EXPECT_LE(worst, bound);
    RecordProperty(std::string("worst_error_") + nameOf(form), std::to_string(worst));
  }
}

// Frames off the key blocks, the chunks and the value quads; one key; a whole window. Spreads that give
// scores of a few units and of tens (a peaked softmax).
INSTANTIATE_TEST_SUITE_P(Shapes, Int8AttentionTest,
                         ::testing::Values(Case{1, 16, 1.0f}, Case{17, 64, 1.0f}, Case{130, 64, 1.0f},
                                           Case{131, 32, 4.0f}, Case{300, 128, 1.0f}, Case{257, 64, 4.0f},
                                           Case{1500, 64, 1.0f}));

// One key far above 1500 others that are all alike: each of those weighs e⁻⁸ ≈ 1/3000 of it, below a
// byte's step, but together they carry a third of the weight. Their values are 1, the strong key's 0,
// so the output is their share.
TEST(Int8Attention, KeepsTheWeightOfManySmallProbabilities) {
  const int frames = 1500, width = 16;
  Operands o{frames, width, static_cast<std::size_t>(width), {}, {}, {}};
  o.q.assign(static_cast<std::size_t>(frames) * width, 0.0f);
  o.k = o.q;
  o.v = o.q;
  for (int t = 0; t < frames; ++t) {
    o.q[static_cast<std::size_t>(t) * width] = 1.0f;
    o.k[static_cast<std::size_t>(t) * width] = t == 700 ? 8.0f : 0.0f;
    o.v[static_cast<std::size_t>(t) * width] = t == 700 ? 0.0f : 1.0f;
  }
  const double small = 1499.0 * std::exp(-8.0), want = small / (small + 1.0);
  for (BytePairs form : kForms) {
    SCOPED_TRACE(nameOf(form));
    Packed p(frames, width);
    pack(o, form, 1.0f, p);
    std::vector<float> twin(static_cast<std::size_t>(width)), fast(twin);
    plain::attendInt8(p.layout, form, p.head, 3, 1, twin.data(), static_cast<std::size_t>(width));
    EXPECT_NEAR(twin[0], want, 0.01 * want);
    if (!x86::int8AttentionSupported(form, width)) continue;
    attendInt8(p.layout, form, p.head, 3, 1, fast.data(), static_cast<std::size_t>(width));
    EXPECT_NEAR(fast[0], want, 0.01 * want);
  }
}

TEST(Int8Attention, RoundsEachRowAndColumnToItsOwnScale) {
  // A query row a thousand times the others, and a key column and a value column a thousand times the
  // others': their own scales keep every other row and column at full resolution.
  const int frames = 20, width = 16;
  Operands o = operands(frames, width, 1.0f);
  for (int c = 0; c < width; ++c) o.q[3 * o.stride + static_cast<std::size_t>(c)] *= 1000.0f;
  for (int t = 0; t < frames; ++t) {
    o.k[static_cast<std::size_t>(t) * o.stride + 2] *= 1000.0f;
    o.v[static_cast<std::size_t>(t) * o.stride + 5] *= 1000.0f;
  }
  for (BytePairs form : kForms) {
    SCOPED_TRACE(nameOf(form));
    Packed p(frames, width);
    pack(o, form, 0.25f, p);
    // The queries meet the keys' column scales first, so the large key column shares in each query's peak.
    EXPECT_GT(p.queryScales[3], 50.0f * p.queryScales[4]);
    EXPECT_GT(p.keyColumnScales[2], 500.0f * p.keyColumnScales[3]);
    EXPECT_GT(p.valueScales[5], 500.0f * p.valueScales[6]);
    const int queryPeak = form == BytePairs::vnni ? 127 : 63, offset = form == BytePairs::vnni ? 128 : 64;
    for (int t = 0; t < frames; ++t) {
      int peak = 0;
      for (int c = 0; c < width; ++c)
        peak = std::max(peak, std::abs(p.queries[static_cast<std::size_t>(t * width + c)] - offset));
      EXPECT_EQ(peak, queryPeak) << "query row " << t;
    }
    for (int c = 0; c < width; ++c) {
      int keyPeak = 0, valuePeak = 0;
      for (int t = 0; t < frames; ++t) {
        const std::size_t k = static_cast<std::size_t>((t / 16 * width / 4 + c / 4) * 16 + t % 16) * 4 + c % 4;
        const std::size_t v = (static_cast<std::size_t>(t / 2) * width + static_cast<std::size_t>(c)) * 2 + t % 2;
        keyPeak = std::max(keyPeak, std::abs(static_cast<int>(p.keys[k])));
        valuePeak = std::max(valuePeak, std::abs(static_cast<int>(p.values[v])));
      }
      EXPECT_EQ(keyPeak, 127) << "key column " << c;
      EXPECT_EQ(valuePeak, 127) << "value column " << c;
    }
    // The padding weighs nothing: zero keys and values, zero offsets.
    for (int t = frames; t < p.layout.paddedFrames(); ++t) {
      EXPECT_EQ(p.keyOffsets[static_cast<std::size_t>(t)], 0);
      for (int c = 0; c < width; ++c)
        EXPECT_EQ(p.values[(static_cast<std::size_t>(t / 2) * width + static_cast<std::size_t>(c)) * 2 + t % 2], 0);
    }
  }
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The packing on 256-bit registers writes the plain loops' bytes and scales, padding included, in either
// form and at every width the kernel takes, with a frame of zeros, one that cannot be scaled (NaN) and a
// column whose scale is 0.
TEST(Int8Attention, PacksTheSameBytesAsItsPlainTwin) {
  for (const int width : {16, 64, 128}) {
    for (const int frames : {17, 131, 300}) {
      for (const BytePairs form : kForms) {
        SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(frames) + " frames, " + nameOf(form));
        Operands o = operands(frames, width, 2.0f);
        for (int c = 0; c < width; ++c) {
          o.q[5 * o.stride + static_cast<std::size_t>(c)] = 0.0f;
          o.k[5 * o.stride + static_cast<std::size_t>(c)] = 0.0f;
        }
        o.q[9 * o.stride + 3] = std::nanf("");
        for (int t = 0; t < frames; ++t) o.v[static_cast<std::size_t>(t) * o.stride + 1] = 0.0f;
        Packed fast(frames, width), plainly(frames, width);
        pack(o, form, 0.125f, fast);
        pack(o, form, 0.125f, plainly, plain::packInt8AttentionRows);
        EXPECT_TRUE(sameBits(fast.queries, plainly.queries));
        EXPECT_TRUE(sameBits(fast.queryScales, plainly.queryScales));
        EXPECT_TRUE(sameBits(fast.keys, plainly.keys));
        EXPECT_TRUE(sameBits(fast.keyOffsets, plainly.keyOffsets));
        EXPECT_TRUE(sameBits(fast.values, plainly.values));
      }
    }
  }
}

TEST(Int8Attention, RejectsLayoutsAndRowsItCannotTake) {
  Packed p(40, 64);
  float out[64];
  const float rows[64] = {};
  EXPECT_THROW(attendInt8({40, 24}, BytePairs::maddubs, p.head, 0, 1, out, 24), std::invalid_argument);
  EXPECT_THROW(attendInt8(p.layout, BytePairs::maddubs, p.head, 39, 2, out, 64), std::invalid_argument);
  EXPECT_THROW(attendInt8(p.layout, BytePairs::maddubs, p.head, -1, 1, out, 64), std::invalid_argument);
  EXPECT_THROW(packInt8AttentionRows(p.layout, BytePairs::maddubs, rows, rows, rows, 64, 1.0f, 8, 9, p.head),
               std::invalid_argument);
  EXPECT_THROW(packInt8AttentionRows(p.layout, BytePairs::maddubs, rows, rows, rows, 64, 1.0f, 32, 41, p.head),
               std::invalid_argument);
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
