#pragma once
// Many-row products (the encoder, the decoder's cross-attention keys and values) on oneDNN in bf16 with
// fp32 accumulation: AMX tiles where the processor and the kernel allow them, AVX-512 bf16 otherwise; the
// library picks at run time. 16-bit weights are converted once at load into the library's blocked bf16
// layout (the same size as the fp16 they come from); 8-bit weights stay 8-bit and are widened to bf16 for
// each product, which costs one pass over the weight next to m passes of arithmetic. A weight prepared
// with makeInt8 runs int8 products instead (Int8Linear.h).
//
// A large product is threaded by the library itself while our pool rests, one such product at a time;
// one that finds the library busy is cut into tiles of rows over the pool, each tile on one thread.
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

class Int8Linear;

class PackedLinear {
 public:
  /// Prepares `w` ([out, in], f16, bf16, f32 or s8). Null when the products cannot run here.
  [[nodiscard]] static std::unique_ptr<PackedLinear> make(const WeightMatrix& w);
  /// Prepares `w` for int8 products (one scale per output channel; see Int8Linear.h), whose inputs are
  /// quantized per row. Null when the int8 products cannot run here.
  [[nodiscard]] static std::unique_ptr<PackedLinear> makeInt8(const WeightMatrix& w);
  ~PackedLinear();
  PackedLinear(const PackedLinear&) = delete;
  PackedLinear& operator=(const PackedLinear&) = delete;

  [[nodiscard]] int outputs() const;
  [[nodiscard]] int inputs() const;
  /// Memory the prepared weight holds.
  [[nodiscard]] std::size_t bytes() const;
  /// The int8 form, for callers that hand it rows quantized already; null for the bf16 form.
  [[nodiscard]] const Int8Linear* int8() const;

  /// y[m, out] = epilogue(x[m, in] · wᵀ + bias), rows dense (row strides `in` and `out`); `bias` may be
  /// null. The tiles are spread over `pool` (null: the calling thread alone). The int8 form quantizes the
  /// rows of x first, one scale per row.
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
