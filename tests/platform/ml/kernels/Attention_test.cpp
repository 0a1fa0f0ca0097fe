#include "platform/ml/kernels/Attention.h"
#include "tests/platform/ml/CappedRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quindle::platform::ml::kernels {
namespace {

float roundedToBf16(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  return std::bit_cast<float>(((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16) << 16);
}

using Attend = std::function<void(const AttentionLayout&, const std::uint16_t*, const std::uint16_t*,
                                  const std::uint16_t*, int, int, float*, std::size_t)>;

struct Case {
  int frames, width;
  float spread;  // the operands' magnitude: 30 gives scores in the hundreds, past where e^x overflows
};

// Every path this machine runs against softmax(q kᵀ) v in double from the same bf16-rounded operands, so
// what is compared is the kernels' own error: the probabilities are rounded to bf16 before they meet the
// values (relative 2⁻⁹), hence a tolerance of 2⁻⁸ of the largest value; the sums are fp32.
class AttentionTest : public ::testing::TestWithParam<Case> {};

TEST_P(AttentionTest, MatchesTheSoftmaxOfTheWholeRowOnEveryPath) {
  const auto [frames, width, spread] = GetParam();
  const AttentionLayout layout{frames, width};
  const float scale = 1.0f / std::sqrt(static_cast<float>(width));
  const std::size_t stride = static_cast<std::size_t>(width) + 5, n = static_cast<std::size_t>(frames) * stride;
  std::vector<float> q(n), k(n), v(n);
  for (std::size_t i = 0; i < n; ++i) {
    q[i] = spread * static_cast<float>(std::sin(0.731 * static_cast<double>(i) + 1.0));
    k[i] = spread * static_cast<float>(std::sin(1.37 * static_cast<double>(i) + 2.0));
    v[i] = static_cast<float>(std::cos(0.913 * static_cast<double>(i)));
  }
  std::vector<float> qr(n), kr(n), vr(n);
  float vMax = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    qr[i] = roundedToBf16(q[i] * scale);
    kr[i] = roundedToBf16(k[i]);
    vr[i] = roundedToBf16(v[i]);
    vMax = std::max(vMax, std::abs(vr[i]));
  }
  std::vector<float> want(static_cast<std::size_t>(frames) * static_cast<std::size_t>(width));
  plain::attention(qr.data(), kr.data(), vr.data(), stride, frames, width, 1.0f, want.data(),
                   static_cast<std::size_t>(width));

  std::vector<std::uint16_t> qh(layout.headElements(), 0xFFFF), kh(layout.headElements(), 0xFFFF),
      vh(layout.headElements(), 0xFFFF);
  // Packed in pieces, as the encoder's threads do, each reading only its own rows: one key block, a
  // longer piece and the last, which ends on the padding.
  const int split = frames / 2 / kAttentionKeyBlock * kAttentionKeyBlock;
  const int first = std::min(split, kAttentionKeyBlock);
  for (const auto& [t0, t1] : {std::pair{0, first}, std::pair{first, split}, std::pair{split, frames}}) {
    const auto piece = [&, t0 = t0, t1 = t1](const std::vector<float>& all) {
      return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(t0) * stride),
                                all.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(t1) * stride));
    };
    const std::vector<float> qp = piece(q), kp = piece(k), vp = piece(v);
    packAttentionRows(layout, qp.data(), kp.data(), vp.data(), stride, scale, t0, t1, qh.data(), kh.data(), vh.data());
  }

  std::vector<std::pair<std::string, Attend>> paths{{"plain", &plain::attend}};
  if (fastAttentionAvailable(width)) paths.emplace_back("fast", &attend);
  for (const auto& [name, run] : paths) {
    SCOPED_TRACE(name);
    // Rows in pieces of uneven length, some longer than a kernel pass; a gap column after every row
    // must stay as it was.
    const std::size_t outStride = static_cast<std::size_t>(width) + 3;
    std::vector<float> got(static_cast<std::size_t>(frames) * outStride, -7.0f);
    for (int row0 = 0; row0 < frames;) {
      const int rows = std::min(frames - row0, row0 % 8 == 0 ? 36 : 4);
      run(layout, qh.data(), kh.data(), vh.data(), row0, rows, got.data() + static_cast<std::size_t>(row0) * outStride,
          outStride);
      row0 += rows;
    }
    for (int t = 0; t < frames; ++t) {
      for (int c = 0; c < width; ++c) {
        const float w =
            want[static_cast<std::size_t>(t) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)];
        ASSERT_NEAR(got[static_cast<std::size_t>(t) * outStride + static_cast<std::size_t>(c)], w, vMax / 256.0f)
            << "row " << t << " column " << c;
      }
      for (std::size_t c = static_cast<std::size_t>(width); c < outStride; ++c)
        ASSERT_EQ(got[static_cast<std::size_t>(t) * outStride + c], -7.0f) << "row " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, AttentionTest,
                         ::testing::Values(Case{1, 64, 1.0f}, Case{3, 64, 1.0f}, Case{16, 64, 1.0f}, Case{29, 64, 2.0f},
                                           Case{64, 64, 1.0f}, Case{65, 64, 1.0f}, Case{200, 64, 1.5f},
                                           Case{200, 64, 30.0f}, Case{1500, 64, 1.0f}, Case{150, 8, 1.0f},
                                           Case{37, 6, 30.0f}),
                         [](const auto& info) {
                           return "frames" + std::to_string(info.param.frames) + "_width" +
                                  std::to_string(info.param.width) + "_spread" +
                                  std::to_string(static_cast<int>(info.param.spread));
                         });

// The fp32 attention (the fast kernel where it runs under the cap, and its plain twin) against the same
// softmax in double from the same fp32 operands, reading queries and values where a fused projection
// leaves them (rows of q, k and v side by side) and keys transposed in two calls, as the threads of a
// layer make them. Scores in the hundreds check the running maximum; row counts off the kernel's groups
// of six and frame counts off its chunks check the tails.
TEST(Attention, Fp32MatchesTheSoftmaxOfTheWholeRowOnEveryPath) {
  const Case cases[] = {{1, 64, 1.0f},   {17, 64, 1.0f}, {130, 64, 2.0f}, {200, 64, 30.0f}, {300, 16, 1.0f},
                        {70, 128, 1.0f}, {45, 8, 1.0f},  {33, 6, 30.0f},  {1500, 64, 1.0f}};
  for (const auto& [frames, width, spread] : cases) {
    SCOPED_TRACE("frames " + std::to_string(frames) + " width " + std::to_string(width) + " spread " +
                 std::to_string(spread));
    const float scale = 1.0f / std::sqrt(static_cast<float>(width));
    const std::size_t w = static_cast<std::size_t>(width), stride = 3 * w + 3,
                      n = static_cast<std::size_t>(frames) * stride;
    std::vector<float> qkv(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double at = static_cast<double>(i);
      const std::size_t column = i % stride;
      qkv[i] = column < 2 * w ? spread * static_cast<float>(std::sin((column < w ? 0.731 : 1.37) * at + 1.0))
                              : static_cast<float>(std::cos(0.913 * at));
    }
    const float *q = qkv.data(), *k = qkv.data() + w, *v = qkv.data() + 2 * w;
    std::vector<float> want(static_cast<std::size_t>(frames) * w);
    plain::attention(q, k, v, stride, frames, width, scale, want.data(), w);

    std::vector<float> kt(transposedKeyElements(frames, width), -9.0f);
    const int split = frames > 32 ? 32 : 0;
    transposeKeys(k + static_cast<std::size_t>(split) * stride, stride, frames, width, split, frames, kt.data());
    transposeKeys(k, stride, frames, width, 0, split, kt.data());
    const std::size_t outStride = w + 5;
    using Fp32 = void (*)(const float*, std::size_t, const float*, const float*, std::size_t, int, int, float, int,
                          float*, std::size_t);
    const std::pair<const char*, Fp32> paths[] = {{"dispatched", attendFp32}, {"plain", plain::attendFp32}};
    for (const auto& [name, attendRows] : paths) {
      SCOPED_TRACE(name);
      std::vector<float> got(static_cast<std::size_t>(frames) * outStride, -7.0f);
      // Rows in runs of 13 (two groups of six and a single), as work items take them.
      for (int r0 = 0; r0 < frames; r0 += 13)
        attendRows(q + static_cast<std::size_t>(r0) * stride, stride, kt.data(), v, stride, frames, width, scale,
                   std::min(13, frames - r0), got.data() + static_cast<std::size_t>(r0) * outStride, outStride);
      for (int t = 0; t < frames; ++t) {
        for (std::size_t c = 0; c < w; ++c)
          ASSERT_NEAR(got[static_cast<std::size_t>(t) * outStride + c], want[static_cast<std::size_t>(t) * w + c],
                      2e-5f)
              << "row " << t << " column " << c;
        for (std::size_t c = w; c < outStride; ++c)
          ASSERT_EQ(got[static_cast<std::size_t>(t) * outStride + c], -7.0f) << "row " << t;
      }
    }
  }
}

TEST(Attention, TransposedKeysRefuseRangesOffTheBlocks) {
  std::vector<float> k(64 * 64, 0.5f), kt(transposedKeyElements(60, 64));
  EXPECT_THROW(transposeKeys(k.data(), 64, 60, 64, 8, 60, kt.data()), std::invalid_argument);
  EXPECT_THROW(transposeKeys(k.data(), 64, 60, 64, 0, 64, kt.data()), std::invalid_argument);
  EXPECT_THROW(transposeKeys(k.data(), 64, 60, 0, 0, 60, kt.data()), std::invalid_argument);
}

TEST(Attention, RejectsLayoutsAndRowsItCannotTake) {
  std::vector<float> rows(64 * 64, 0.5f);
  std::vector<std::uint16_t> a(64 * 64), b(64 * 64), c(64 * 64);
  std::vector<float> out(64 * 64);
  const auto pack = [&](AttentionLayout l, int t0, int t1) {
    packAttentionRows(l, rows.data(), rows.data(), rows.data(), 64, 1.0f, t0, t1, a.data(), b.data(), c.data());
  };
  EXPECT_THROW(pack({64, 7}, 0, 64), std::invalid_argument);   // pairs of columns
  EXPECT_THROW(pack({64, 64}, 8, 64), std::invalid_argument);  // not on a key block
  EXPECT_THROW(pack({60, 64}, 0, 64), std::invalid_argument);  // past the frames
  pack({60, 64}, 0, 60);
  const AttentionLayout l{60, 64};
  EXPECT_THROW(attend(l, a.data(), b.data(), c.data(), 2, 8, out.data(), 64), std::invalid_argument);
  EXPECT_THROW(attend(l, a.data(), b.data(), c.data(), 56, 8, out.data(), 64), std::invalid_argument);
  EXPECT_THROW(plain::attend({60, 5}, a.data(), b.data(), c.data(), 0, 4, out.data(), 64), std::invalid_argument);
  // Equal keys: every row is the mean of the values, 0.5.
  attend(l, a.data(), b.data(), c.data(), 0, 60, out.data(), 64);
  for (std::size_t i = 0; i < 60 * 64; ++i) ASSERT_NEAR(out[i], 0.5f, 1e-6f) << i;
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
