#pragma once
// The row-wise operations around the products: layer norm, GELU, softmax. The encoder runs a softmax over
// every score of every head (tens of millions of exponentials a layer), a layer norm over every frame
// twice a layer and a GELU over every hidden value, so they run sixteen lanes at a time on processors with
// AVX-512, eight on those with AVX2; elsewhere, and as the yardstick of the tests, plain loops.
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels {

/// y = (x - mean) / sqrt(var + eps) * gamma + beta over one row of n; y may be x.
void layerNorm(const float* x, const float* gamma, const float* beta, float* y, std::size_t n, float eps = 1e-5f);
/// The exact GELU, x * Φ(x), in place.
void gelu(float* x, std::size_t n);
/// Softmax in place; a row that is all -infinity becomes all zero rather than NaN.
void softmax(float* x, std::size_t n);

/// The numerators of a softmax: out = e^(x - max x) rounded to bf16, and their sum (before rounding) as
/// the result; a row of -infinity gives zeros and 0. The caller divides later, on a smaller product.
float expToBf16(const float* x, std::uint16_t* out, std::size_t n);

/// The instruction set the row passes run on here ("avx512", "avx2" or "plain").
[[nodiscard]] const char* rowPassesIsa();

namespace plain {
void layerNorm(const float* x, const float* gamma, const float* beta, float* y, std::size_t n, float eps = 1e-5f);
void gelu(float* x, std::size_t n);
void softmax(float* x, std::size_t n);
float expToBf16(const float* x, std::uint16_t* out, std::size_t n);
}  // namespace plain

}  // namespace quindle::platform::ml::kernels
