/*
 * Computes matrix products, row combinations and half-precision conversions one element at a time.
 * The loops that take a weight matrix read it through weightAt, so the stored type and its scale
 * stay out of the arithmetic. Callers reach the loops through the constant table that kernels()
 * returns.
 */
#include "platform/ml/kernels/ref/RefKernels.h"

#include <bit>
#include <cstring>

#include "platform/ml/Float16.h"
#include "platform/ml/ThreadPool.h"

namespace quindle::platform::ml::kernels::ref {

float weightAt(const WeightMatrix& w, int row, int col) {
  const std::int64_t i = row * w.stride + col;
  switch (w.type) {
    case WeightType::f16:
      return halfBitsToFloat(static_cast<const std::uint16_t*>(w.data)[i]);
    case WeightType::bf16: {
      // A bf16 value is the upper half of an fp32 one, so the shift widens it exactly: 0x3F80
      // becomes 0x3F800000, which is 1.0.
      const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<const std::uint16_t*>(w.data)[i]) << 16;
      return std::bit_cast<float>(bits);
    }
    case WeightType::f32:
      return static_cast<const float*>(w.data)[i];
    case WeightType::s8:
      return static_cast<float>(static_cast<const std::int8_t*>(w.data)[i]) * w.scaleAt(row, col);
  }
  return 0.0f;
}

namespace {

bool always() { return true; }

void linearRange(const LinearArgs& a, std::size_t begin, std::size_t end) {
  for (int i = 0; i < a.m; ++i) {
    const float* x = a.x + i * a.ldx;
    for (std::size_t n = begin; n < end; ++n) {
      float sum = 0.0f;
      for (int k = 0; k < a.w.cols; ++k) sum += x[k] * weightAt(a.w, static_cast<int>(n), k);
      a.y[i * a.ldy + static_cast<std::int64_t>(n)] = sum + (a.bias ? a.bias[n] : 0.0f);
    }
  }
}

void linear(const LinearArgs& a, ThreadPool* pool) {
  // Passes itself along as the kernel to use once the input is rounded.
  if (roundsInput(a)) {
    linearOnRoundedInput(a, pool, linear);
    return;
  }
  if (pool == nullptr) {
    linearRange(a, 0, static_cast<std::size_t>(a.w.rows));
    return;
  }
  // Threads split the output columns, so no two write the same element of y and no lock is needed.
  pool->parallelFor(static_cast<std::size_t>(a.w.rows),
                    [&](std::size_t b, std::size_t e, int) { linearRange(a, b, e); });
}

void gemm(const GemmArgs& g) {
  for (int i = 0; i < g.m; ++i) {
    for (int j = 0; j < g.n; ++j) {
      float sum = 0.0f;
      for (int p = 0; p < g.k; ++p) {
        const float b = g.transposeB ? g.b[j * g.ldb + p] : g.b[p * g.ldb + j];
        sum += g.a[i * g.lda + p] * b;
      }
      float& c = g.c[i * g.ldc + j];
      // With beta zero the old c is not used, so a NaN or stale value in the destination cannot
      // reach the result.
      c = g.alpha * sum + (g.beta == 0.0f ? 0.0f : g.beta * c);
    }
  }
}

void halfToFloat(const std::uint16_t* src, float* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = halfBitsToFloat(src[i]);
}

void floatToHalf(const float* src, std::uint16_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = floatToHalfBits(src[i]);
}

void combineRows(const float* x, const WeightMatrix& w, float* y) {
  // The rows are summed into y, so it must start at zero and must not overlap x.
  for (int j = 0; j < w.cols; ++j) y[j] = 0.0f;
  for (int i = 0; i < w.rows; ++i)
    for (int j = 0; j < w.cols; ++j) y[j] += x[i] * weightAt(w, i, j);
}

constexpr KernelSet kSet{"reference", always, linear, gemm, halfToFloat, floatToHalf, combineRows};

}  // namespace

const KernelSet& kernels() { return kSet; }

}  // namespace quindle::platform::ml::kernels::ref
