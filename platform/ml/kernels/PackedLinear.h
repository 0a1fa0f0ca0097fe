#pragma once
// Many-row products (the encoder, the decoder's cross-attention keys and values) on oneDNN in bf16 with
// fp32 accumulation: AMX tiles where the processor and the kernel allow them, AVX-512 bf16 otherwise; the
// library picks at run time. 16-bit weights are converted once at load into the library's blocked bf16
// layout (the same size as the fp16 they come from); 8-bit weights stay 8-bit and are widened to bf16 for
// each product, which costs one pass over the weight next to m passes of arithmetic.
//
// oneDNN is called single-threaded from our own pool's workers, each on tiles of rows × a slice of output
// columns, so a thread reads only the weight columns of its tiles, and the process keeps one pool sized to
// the machine and never runs a second one beside it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::kernels {

enum class Epilogue { none, gelu };

/// Whether the bf16 products can run here: the processor has AVX-512 bf16 or AMX and the operating system
/// grants the state they need. Asks the kernel once for the AMX tile state.
[[nodiscard]] bool packedProductsAvailable();
/// The instruction set the products run on ("amx-bf16", "avx512-bf16"), or "unavailable".
[[nodiscard]] const char* packedProductsIsa();

class PackedLinear {
 public:
  /// Prepares `w` ([out, in], f16, bf16, f32 or s8). Null when the products cannot run here.
  [[nodiscard]] static std::unique_ptr<PackedLinear> make(const WeightMatrix& w);
  ~PackedLinear();
  PackedLinear(const PackedLinear&) = delete;
  PackedLinear& operator=(const PackedLinear&) = delete;

  [[nodiscard]] int outputs() const;
  [[nodiscard]] int inputs() const;
  /// Memory the prepared weight holds.
  [[nodiscard]] std::size_t bytes() const;

  /// y[m, out] = epilogue(x[m, in] · wᵀ + bias), rows dense (row strides `in` and `out`); `bias` may be
  /// null. The tiles are spread over `pool` (null: the calling thread alone).
  void apply(const float* x, int m, const float* bias, float* y, Epilogue epilogue, ThreadPool* pool) const;

  struct Impl;

 private:
  explicit PackedLinear(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// C[m, n] = A[m, k] · B' in fp32 from bf16 operands, all dense row-major: B' = B ([k, n]) or, when
/// `transposeB`, Bᵀ with B [n, k]. On the calling thread alone. Needs packedProductsAvailable().
void bf16Gemm(int m, int n, int k, const std::uint16_t* a, const std::uint16_t* b, bool transposeB, float* c);

/// fp32 → bf16, rounding to nearest even.
void floatToBf16(const float* src, std::uint16_t* dst, std::size_t n);

}  // namespace quindle::platform::ml::kernels
