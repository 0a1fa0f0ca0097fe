#pragma once
// The decoder's one-row products of 8-bit weights on 256-bit registers, in integers: the row of x rounded to
// 8 bits (as `quantizeRow` rounds it), its magnitudes multiplied as unsigned bytes by the weights carrying
// x's signs, four byte products summed per 32-bit lane. With AVX-VNNI one `vpdpbusd` does that; without
// it `vpmaddubsw` sums byte products in 16-bit pairs and `vpmaddwd` widens them. A pair is at most
// 2 · 127 · 127 = 32258, since neither a magnitude nor a weight exceeds 127, so the pairs never saturate and
// every sum is exact. The reference kernels' rounded-input products are the plain twin.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels::x86 {

/// How the byte products are summed.
enum class BytePairs {
  maddubs,  // vpmaddubsw + vpmaddwd: AVX2
  vnni      // vpdpbusd: AVX-VNNI
};

/// AVX2 on the processor and under the cap.
[[nodiscard]] bool avx2Int8Supported();
/// AVX-VNNI on the processor and under the cap.
[[nodiscard]] bool avxVnniSupported();
/// The fastest form this processor allows under the cap (only meaningful where avx2Int8Supported()).
[[nodiscard]] BytePairs bestBytePairs();

/// One row of x rounded to 8 bits: its values, their magnitudes and its scale. Grows to the longest row
/// given and never shrinks.
struct RoundedVector {
  std::vector<std::int8_t> values;
  std::vector<std::uint8_t> magnitudes;
  float scale = 0.0f;
};

/// Rounds x[0, k) into `r` as quantizeRow does.
void roundVector(const float* x, std::size_t k, RoundedVector& r);

/// Whether the integer one-row products take `w`: columns in whole 64-byte lines and a scale per row or
/// per line of 64 columns.
[[nodiscard]] bool vectorProductsTake(const WeightMatrix& w);

/// y[n − nb] = x.scale · Σ_lines scale(n, line) · Σ_k x.values[k] · w[n, k] + bias[n] for rows [nb, ne)
/// of `w` (bias may be null). `w` must be taken by vectorProductsTake; `kind` must be supported.
void vectorProducts(const RoundedVector& x, const WeightMatrix& w, const float* bias, float* y, std::size_t nb,
                    std::size_t ne, BytePairs kind);

/// A kernel set's one-row product on rounded input in integers, where the shape and processor allow it
/// (a.m == 1, vectorProductsTake(a.w)); false when it declined and wrote nothing.
[[nodiscard]] bool linearRoundedVector(const LinearArgs& a, ThreadPool* pool);

}  // namespace quindle::platform::ml::kernels::x86
