#include "platform/ml/kernels/Elementwise.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "platform/ml/kernels/x86/Avx2Elementwise.h"
#include "platform/ml/kernels/x86/Avx512Elementwise.h"

namespace quindle::platform::ml::kernels {

namespace plain {

void layerNorm(const float* x, const float* gamma, const float* beta, float* y, std::size_t n, float eps) {
  // Two passes in double: rows of a few thousand values, where a one-pass variance loses digits.
  double mean = 0.0;
  for (std::size_t i = 0; i < n; ++i) mean += x[i];
  mean /= static_cast<double>(n);
  double var = 0.0;
  for (std::size_t i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
  var /= static_cast<double>(n);
  const float inv = static_cast<float>(1.0 / std::sqrt(var + eps));
  const float m = static_cast<float>(mean);
  for (std::size_t i = 0; i < n; ++i) y[i] = (x[i] - m) * inv * gamma[i] + beta[i];
}

void gelu(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void softmax(float* x, std::size_t n) {
  float max = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) max = std::max(max, x[i]);
  if (!std::isfinite(max)) {
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.0f;
    return;
  }
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = std::exp(x[i] - max);
    sum += x[i];
  }
  const float inv = 1.0f / sum;
  for (std::size_t i = 0; i < n; ++i) x[i] *= inv;
}

float expToBf16(const float* x, std::uint16_t* out, std::size_t n) {
  float max = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) max = std::max(max, x[i]);
  if (!std::isfinite(max)) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0;
    return 0.0f;
  }
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float e = std::exp(x[i] - max);
    sum += e;
    // Round to nearest even; e is finite and non-negative.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(e);
    out[i] = static_cast<std::uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
  }
  return sum;
}

}  // namespace plain

namespace {

enum class Road { avx512, avx2, plain };

Road road() {
  static const Road r = x86::avx512ElementwiseSupported() ? Road::avx512
                        : x86::avx2ElementwiseSupported() ? Road::avx2
                                                          : Road::plain;
  return r;
}

}  // namespace

const char* rowPassesIsa() {
  switch (road()) {
    case Road::avx512:
      return "avx512";
    case Road::avx2:
      return "avx2";
    case Road::plain:
      break;
  }
  return "plain";
}

void layerNorm(const float* x, const float* gamma, const float* beta, float* y, std::size_t n, float eps) {
  switch (road()) {
    case Road::avx512:
      return x86::layerNormAvx512(x, gamma, beta, y, n, eps);
    case Road::avx2:
      return x86::layerNormAvx2(x, gamma, beta, y, n, eps);
    case Road::plain:
      return plain::layerNorm(x, gamma, beta, y, n, eps);
  }
}

void gelu(float* x, std::size_t n) {
  switch (road()) {
    case Road::avx512:
      return x86::geluAvx512(x, n);
    case Road::avx2:
      return x86::geluAvx2(x, n);
    case Road::plain:
      return plain::gelu(x, n);
  }
}

float expToBf16(const float* x, std::uint16_t* out, std::size_t n) {
  switch (road()) {
    case Road::avx512:
      return x86::expToBf16Avx512(x, out, n);
    case Road::avx2:
      return x86::expToBf16Avx2(x, out, n);
    case Road::plain:
      break;
  }
  return plain::expToBf16(x, out, n);
}

void softmax(float* x, std::size_t n) {
  switch (road()) {
    case Road::avx512:
      return x86::softmaxAvx512(x, n);
    case Road::avx2:
      return x86::softmaxAvx2(x, n);
    case Road::plain:
      return plain::softmax(x, n);
  }
}

}  // namespace quindle::platform::ml::kernels
