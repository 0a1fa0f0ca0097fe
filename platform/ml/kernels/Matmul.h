#pragma once
// The matrix kernels the networks run on, behind one interface with several implementations: a plain-loop
// reference (always available, the yardstick of the tests) and faster paths chosen at run time by what
// the processor offers. Weights stay in their stored 16-bit or 32-bit form and are widened inside the
// kernel, a tile at a time. Kernels never allocate on a hot path beyond per-thread scratch that grows
// once to the largest tile.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ml/kernels/IsaCap.h"

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::kernels {

enum class WeightType { f16, bf16, f32, s8 };

/// Bytes one weight of `type` takes.
[[nodiscard]] constexpr std::int64_t bytesPerWeight(WeightType type) {
  return type == WeightType::s8 ? 1 : type == WeightType::f32 ? 4 : 2;
}

/// A row-major weight matrix [rows, cols] with `stride` elements between rows, in its stored type. An
/// 8-bit matrix holds round(w / scale) with one scale per row (per output channel) or, when `scaleBlock`
/// is set, one per run of `scaleBlock` columns of a row (a multiple of 16).
struct WeightMatrix {
  const void* data = nullptr;
  WeightType type = WeightType::f32;
  int rows = 0;
  int cols = 0;
  std::int64_t stride = 0;
  const float* scales = nullptr;  // s8 only: [rows] or [rows, scaleBlocks()]
  int scaleBlock = 0;

  [[nodiscard]] int scaleBlocks() const { return scaleBlock > 0 ? (cols + scaleBlock - 1) / scaleBlock : 1; }
  /// The scale of an 8-bit element.
  [[nodiscard]] float scaleAt(int row, int col) const {
    return scaleBlock > 0 ? scales[static_cast<std::int64_t>(row) * scaleBlocks() + col / scaleBlock] : scales[row];
  }
};

/// Rows [begin, begin + count) of `w` as a matrix of their own.
[[nodiscard]] WeightMatrix rowRange(const WeightMatrix& w, int begin, int count);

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
  /// With 8-bit weights: every row of x is first rounded to 8 bits as `quantizeRow` rounds it (one scale
  /// per row), so a kernel may sum integer products. Ignored for other weights.
  bool roundInput = false;
  /// Non-zero: x holds the same values in every call given this tag, so a kernel may keep what it derived
  /// from x (its rounding) for the next such call on the same thread. A caller takes a fresh tag from
  /// `freshInputTag` for each x it fills, and never changes x under it.
  std::uint64_t inputTag = 0;
};

/// A tag no call has carried before, from any caller in the process.
[[nodiscard]] std::uint64_t freshInputTag();

/// Which input a kernel's kept rounding was made from: its tag (0: none), its row and its length.
struct RoundedFrom {
  std::uint64_t tag = 0;
  const float* x = nullptr;
  int length = 0;

  /// Whether `a`'s input must be rounded again (it then becomes the one recorded): always without a tag.
  [[nodiscard]] bool renew(const LinearArgs& a) {
    if (a.inputTag != 0 && tag == a.inputTag && x == a.x && length == a.w.cols) return false;
    *this = RoundedFrom{a.inputTag, a.x, a.w.cols};
    return true;
  }
};

/// Whether `a` asks for its input rounded before the product.
[[nodiscard]] inline bool roundsInput(const LinearArgs& a) { return a.roundInput && a.w.type == WeightType::s8; }

/// `linear` of args that round their input, for a kernel set without integer products of its own: x rounded
/// and widened again into the calling thread's scratch, then `linear` on that.
void linearOnRoundedInput(const LinearArgs& a, ThreadPool* pool, void (*linear)(const LinearArgs&, ThreadPool*));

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
  /// y[j] = sum_i x[i] * w[i, j] for i < w.rows, j < w.cols: the weight's rows scaled and summed (scores
  /// against keys stored channel by channel, with no horizontal sums). On the calling thread alone.
  void (*combineRows)(const float* x, const WeightMatrix& w, float* y);
};

/// The plain loops.
[[nodiscard]] const KernelSet& referenceKernels();
/// The first implementation this processor supports under the process's cap (IsaCap.h), in order of
/// preference; the reference last. Throws ModelError when the cap cannot be read.
[[nodiscard]] const KernelSet& bestKernels();
/// Every implementation this processor supports under the process's cap, the preferred first (for tests
/// of each path).
[[nodiscard]] std::vector<const KernelSet*> supportedKernels();
/// Every implementation this processor supports under `cap`, the preferred first; the reference last.
[[nodiscard]] std::vector<const KernelSet*> kernelsUnder(IsaLevel cap);

}  // namespace quindle::platform::ml::kernels
