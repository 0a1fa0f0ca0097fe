#pragma once
// The row-wise operations around the products: layer norm, GELU, softmax. Plain loops the compiler
// vectorises; they are a small share of the time next to the products.
#include <cstddef>

namespace quindle::platform::ml::kernels {

/// y = (x - mean) / sqrt(var + eps) * gamma + beta over one row of n; y may be x.
void layerNorm(const float* x, const float* gamma, const float* beta, float* y, std::size_t n, float eps = 1e-5f);
/// The exact GELU, x * Φ(x), in place.
void gelu(float* x, std::size_t n);
/// Softmax in place; a row that is all -infinity becomes all zero rather than NaN.
void softmax(float* x, std::size_t n);

}  // namespace quindle::platform::ml::kernels
