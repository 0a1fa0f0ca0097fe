#pragma once
// The fp32 attention of one head on AVX2 and FMA, over the transposed keys of Attention.h: six query rows
// at a time against sixteen keys (twelve accumulators), then their probabilities against sixteen columns
// of values, a chunk of keys at a time with the running softmax.
#include <cstddef>

namespace quindle::platform::ml::kernels::x86 {

/// The widest head the kernel keeps its running outputs for; widths must be multiples of 16.
constexpr int kAvx2AttentionMaxWidth = 128;

/// Whether the kernel runs here under the cap, for heads of `width`.
[[nodiscard]] bool avx2AttentionSupported(int width);
/// See kernels::attendFp32(); the arguments are checked there.
void attendFp32Avx2(const float* q, std::size_t qStride, const float* kt, const float* v, std::size_t vStride,
                    int frames, int width, float scale, int rows, float* out, std::size_t outStride);

}  // namespace quindle::platform::ml::kernels::x86
