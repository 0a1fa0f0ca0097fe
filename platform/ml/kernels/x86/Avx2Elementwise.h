#pragma once
// Layer norm, GELU and softmax eight lanes at a time, for processors with AVX2 and FMA but no AVX-512
// (see Elementwise.h); the tails go through the same vector code on a padded copy, so every element of a
// row gets the same arithmetic.
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

[[nodiscard]] bool avx2ElementwiseSupported();
void layerNormAvx2(const float* x, const float* gamma, const float* beta, float* y, std::size_t n, float eps);
/// GELU with erf within 1.5e-7 of the exact value.
void geluAvx2(float* x, std::size_t n);
/// A row of -infinity becomes zeros.
void softmaxAvx2(float* x, std::size_t n);
float expToBf16Avx2(const float* x, std::uint16_t* out, std::size_t n);

}  // namespace quindle::platform::ml::kernels::x86
