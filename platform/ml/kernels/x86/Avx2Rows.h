#pragma once
// The row passes around the 8-bit products, eight lanes at a time, for processors with AVX2 and FMA but no
// AVX-512; their plain twins are in Int8Linear.h (`plain::`), whose results they match exactly.
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

[[nodiscard]] bool avx2RowsSupported();
/// The largest magnitude of x[0, n).
[[nodiscard]] float peakAvx2(const float* x, std::size_t n);
/// peaks[i] = max(peaks[i], |x[i]|) for i < n; NaN in x leaves its peak as it was.
void foldPeaksAvx2(const float* x, float* peaks, std::size_t n);
/// q = x · inv rounded to nearest even and clamped to ±127; NaN becomes 0.
void quantizeAvx2(const float* x, std::int8_t* q, std::size_t n, float inv);
/// out[n] (=, or += when `add`) sums[n] · rowScale · channel[n] + bias[n] (bias may be null).
void rescaleAvx2(const std::int32_t* sums, float rowScale, const float* channel, const float* bias, float* out,
                 std::size_t n, bool add);
/// out[n] = GELU(sums[n] · rowScale · channel[n] + bias[n]) (bias may be null), in one pass; returns the
/// largest magnitude of out. Exactly rescaleAvx2, geluAvx2 and peakAvx2 one after another.
[[nodiscard]] float rescaleGeluAvx2(const std::int32_t* sums, float rowScale, const float* channel, const float* bias,
                                    float* out, std::size_t n);

}  // namespace quindle::platform::ml::kernels::x86
