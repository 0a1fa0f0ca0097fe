#pragma once
// The matrix kernels the networks run on, behind one interface with several implementations: a plain-loop
// reference (always available, the yardstick of the tests) and faster paths chosen at run time by what
// the processor offers. Weights stay in their stored 16-bit or 32-bit form and are widened inside the
// kernel, a tile at a time. Kernels never allocate on a hot path beyond per-thread scratch that grows
// once to the largest tile.
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::kernels {

enum class WeightType { f16, bf16, f32, s8 };

/// A row-major weight matrix [rows, cols] with `stride` elements between rows, in its stored type. An
/// 8-bit matrix holds round(w / scale[row]) with one scale per row (per output channel).
struct WeightMatrix {
  const void* data = nullptr;
  WeightType type = WeightType::f32;
  int rows = 0;
  int cols = 0;
  std::int64_t stride = 0;
  const float* scales = nullptr;  // s8 only: [rows]
};

/// y[i, n] = sum_k x[i, k] * w[n, k] + bias[n] for i < m, n < w.rows, k < w.cols (a linear layer with
/// a weight stored as [out, in]). `bias` may be null. `ldx`, `ldy` are row strides in elements.
struct LinearArgs {
  const float* x = nullptr;
  int m = 0;
  std::int64_t ldx = 0;
  WeightMatrix w;
  const float* bias = nullptr;
  float* y = nullptr;
  std::int64_t ldy = 0;
};

/// C[m, n] = alpha * sum_k A[m, k] * B'[k, n] + beta * C[m, n], with B' = B (B is [k, n]) or, when
/// `transposeB`, B' = Bᵀ (B is [n, k]). Row-major fp32 with leading dimensions. Runs on the calling
/// thread alone: callers parallelise over independent products (attention heads).
struct GemmArgs {
  int m = 0, n = 0, k = 0;
  const float* a = nullptr;
  std::int64_t lda = 0;
  const float* b = nullptr;
  std::int64_t ldb = 0;
  bool transposeB = false;
  float* c = nullptr;
  std::int64_t ldc = 0;
  float alpha = 1.0f;
  float beta = 0.0f;
};

struct KernelSet {
  const char* name;
  bool (*supported)();
  /// Spreads the output columns over `pool` (null: the calling thread alone).
  void (*linear)(const LinearArgs& args, ThreadPool* pool);
  void (*gemm)(const GemmArgs& args);
  void (*halfToFloat)(const std::uint16_t* src, float* dst, std::size_t n);
  void (*floatToHalf)(const float* src, std::uint16_t* dst, std::size_t n);
};

/// The plain loops.
[[nodiscard]] const KernelSet& referenceKernels();
/// The first implementation this processor supports, in order of preference; the reference last.
[[nodiscard]] const KernelSet& bestKernels();

}  // namespace quindle::platform::ml::kernels
