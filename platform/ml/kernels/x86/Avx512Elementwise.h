#pragma once
// Layer norm, GELU and softmax sixteen lanes at a time, for processors with AVX-512 (see Elementwise.h).
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

[[nodiscard]] bool avx512ElementwiseSupported();
void layerNormAvx512(const float* x, const float* gamma, const float* beta, float* y, std::size_t n, float eps);
/// GELU with erf within 1.5e-7 of the exact value.
void geluAvx512(float* x, std::size_t n);
/// exp within 2 ulp of the exact value; a row of -infinity becomes zeros.
void softmaxAvx512(float* x, std::size_t n);
float expToBf16Avx512(const float* x, std::uint16_t* out, std::size_t n);

}  // namespace quindle::platform::ml::kernels::x86
