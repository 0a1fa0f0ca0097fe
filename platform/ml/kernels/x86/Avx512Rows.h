#pragma once
// The row passes around the 8-bit and bf16 products, sixteen (or thirty-two) lanes at a time, for
// processors with AVX-512; their plain twins are in Int8Linear.h and PackedLinear.h (`plain::`).
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

/// AVX-512 F, DQ, VL, BW and FMA: what peak, quantize and rescale need.
[[nodiscard]] bool avx512RowsSupported();
/// The largest magnitude of x[0, n).
[[nodiscard]] float peakAvx512(const float* x, std::size_t n);
/// q = x · inv rounded to nearest even and clamped to ±127.
void quantizeAvx512(const float* x, std::int8_t* q, std::size_t n, float inv);
/// out[n] (=, or += when `add`) sums[n] · rowScale · channel[n] + bias[n] (bias may be null).
void rescaleAvx512(const std::int32_t* sums, float rowScale, const float* channel, const float* bias, float* out,
                   std::size_t n, bool add);
/// out[n] = GELU(sums[n] · rowScale · channel[n] + bias[n]) (bias may be null), in one pass; returns the
/// largest magnitude of out. Exactly rescaleAvx512, geluAvx512 and peakAvx512 one after another.
[[nodiscard]] float rescaleGeluAvx512(const std::int32_t* sums, float rowScale, const float* channel, const float* bias,
                                      float* out, std::size_t n);

/// AVX-512 BF16 and BW: what floatToBf16Avx512 needs.
[[nodiscard]] bool avx512Bf16Supported();
/// fp32 → bf16, rounding to nearest even.
void floatToBf16Avx512(const float* src, std::uint16_t* dst, std::size_t n);

}  // namespace quindle::platform::ml::kernels::x86
