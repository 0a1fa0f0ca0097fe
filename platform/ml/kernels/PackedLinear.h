#pragma once
// Many-row products (the encoder, the decoder's cross-attention keys and values) on oneDNN in bf16 with
// fp32 accumulation: AMX tiles where the processor and the kernel allow them, AVX-512 bf16 otherwise; the
// library picks at run time. 16-bit weights are converted once at load into the library's blocked bf16
// layout (the same size as the fp16 they come from); 8-bit weights stay 8-bit and are widened to bf16 for
// each product, which costs one pass over the weight next to m passes of arithmetic. A weight prepared
// with makeInt8 runs int8 products instead (Int8Linear.h).
//
// A product is cut into tiles of rows over our pool, each tile run by the library on one thread.
// The rows may come in bf16 already (a layer norm or the previous product writes them so), and the
// result may be added into the destination (a residual stream) or written in bf16 for the next product:
// no separate pass converts or adds what a product reads or writes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/FunctionRef.h"
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml {
class ThreadPool;
class WeightBuffer;
}  // namespace quindle::platform::ml

namespace quindle::platform::ml::kernels {

enum class Epilogue { none, gelu };

/// The version of what make() and makeInt8() lay out and hold, for copies of prepared weights stored on
/// disk: a copy made under another version is made again. Raise it with every change of a packed layout.
constexpr int kPackedLayoutVersion = 2;

/// A stored copy of a prepared weight's sections (of the sizes restore() was given, in order).
class StoredSections {
 public:
  virtual ~StoredSections() = default;
  /// Writes section `section` into `into` (of its size); false when the copy is unreadable or corrupt,
  /// and then nothing is restored.
  [[nodiscard]] virtual bool read(std::size_t section, std::span<std::byte> into) const = 0;
  /// Section `section` where it is stored, checked, to be used in place (a large section then costs no
  /// memory of the process's own and no copy); an empty buffer when it cannot be lent, and then it is read.
  [[nodiscard]] virtual WeightBuffer lend(std::size_t section) const = 0;
};

/// A prepared weight's memory lent by a stored copy (StoredSections::lend) made the process's own before
/// its first product, once however many threads ask at once. The load that lent it made no copy and took
/// no fresh memory, so the model is ready sooner; the products then run on the process's huge pages, as
/// the many-row products need: a mapped file comes in 4 KiB pages, each a TLB miss in the middle of a tile.
void ownOnce(WeightBuffer& weights, std::once_flag& once, ThreadPool* pool);

/// Whether the bf16 products can run here: the processor has AVX-512 bf16 or AMX and the operating system
/// grants the state they need. Asks the kernel once for the AMX tile state.
[[nodiscard]] bool packedProductsAvailable();
/// The instruction set the products run on ("amx-bf16", "avx512-bf16"), or "unavailable".
[[nodiscard]] const char* packedProductsIsa();

class Int8Linear;

/// Weights stacked row-wise into one product's weight (a layer's query, key and value projections, so one
/// product makes all three): rows the parts' rows together, in order.
struct StackedShape {
  int rows = 0, cols = 0;
};
/// The stacked shape of `parts`; nothing when there are none or one is empty. Throws ModelError when their
/// columns or stored types differ.
[[nodiscard]] std::optional<StackedShape> stackedShape(std::span<const WeightMatrix> parts);

/// Writes rows [begin, end) of a product's bf16 input just before the tile that reads them, on that
/// tile's thread (`worker` as the pool numbers it): a row pass such as a layer norm, run while the rows
/// go into the product and not in a loop of its own.
using RowPrologue = FunctionRef<void(std::size_t begin, std::size_t end, int worker)>;

/// Where a bf16 product's rows go.
struct PackedOutput {
  float* y = nullptr;  // [m, outputs], written, or added to when `accumulate`
  bool accumulate = false;
  std::uint16_t* bf16 = nullptr;  // instead of y: the rows in bf16 [m, outputs], for the next product
};

class PackedLinear {
 public:
  /// Prepares `w` ([out, in], f16, bf16, f32 or s8). Null when the products cannot run here.
  [[nodiscard]] static std::unique_ptr<PackedLinear> make(const WeightMatrix& w);
  /// Prepares `parts` stacked into one weight, converted straight from where they are stored (16- or
  /// 32-bit parts only: an 8-bit weight is read as stored and so cannot be stacked).
  /// `scratch` (may be null) holds the plain copy on its way into the layout; see WeightBuffer::scratch.
  [[nodiscard]] static std::unique_ptr<PackedLinear> make(std::span<const WeightMatrix> parts,
                                                          WeightBuffer* scratch = nullptr);
  /// Prepares `w` for int8 products (one scale per output channel; see Int8Linear.h), whose inputs are
  /// quantized per row. Null when the int8 products cannot run here.
  [[nodiscard]] static std::unique_ptr<PackedLinear> makeInt8(const WeightMatrix& w);
  /// The same for `parts` stacked into one weight (each row keeps its own scale, so stacking changes no value).
  [[nodiscard]] static std::unique_ptr<PackedLinear> makeInt8(std::span<const WeightMatrix> parts,
                                                              WeightBuffer* scratch = nullptr);
  /// A weight of `outputs` × `inputs` as make() (`int8`: makeInt8()) prepares one here, from `stored`, a
  /// copy of sections(): its layout lent where the copy can lend it, the rest read. Null when the products
  /// cannot run here, when this build and processor lay such a weight out in sections of other sizes than
  /// `sizes`, or when a section cannot be read.
  [[nodiscard]] static std::unique_ptr<PackedLinear> restore(bool int8, int outputs, int inputs,
                                                             std::span<const std::size_t> sizes,
                                                             const StoredSections& stored);
  ~PackedLinear();
  PackedLinear(const PackedLinear&) = delete;
  PackedLinear& operator=(const PackedLinear&) = delete;

  [[nodiscard]] int outputs() const;
  [[nodiscard]] int inputs() const;
  /// Memory the prepared weight holds.
  [[nodiscard]] std::size_t bytes() const;
  /// The memory the prepared weight holds of its own, section by section, as restore() takes it back;
  /// empty for an 8-bit weight the bf16 form reads as stored, which holds nothing of its own.
  [[nodiscard]] std::vector<std::span<const std::byte>> sections() const;
  /// The int8 form, for callers that hand it rows quantized already; null for the bf16 form.
  [[nodiscard]] const Int8Linear* int8() const;

  /// y[m, out] = epilogue(x[m, in] · wᵀ + bias), rows dense (row strides `in` and `out`); `bias` may be
  /// null. The tiles are spread over `pool` (null: the calling thread alone). The int8 form quantizes the
  /// rows of x first, one scale per row.
  void apply(const float* x, int m, const float* bias, float* y, Epilogue epilogue, ThreadPool* pool) const;
  /// The same into `out` (the int8 form: float rows only, y written or added to).
  void apply(const float* x, int m, const float* bias, Epilogue epilogue, const PackedOutput& out,
             ThreadPool* pool) const;
  /// The same from rows in bf16 (dense, row stride `in`), there already or written tile by tile by
  /// `prologue` (may be null); the bf16 form only.
  void applyBf16(const std::uint16_t* x, int m, const float* bias, Epilogue epilogue, const PackedOutput& out,
                 ThreadPool* pool, const RowPrologue* prologue = nullptr) const;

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
namespace plain {
/// The same in a plain loop: the yardstick of the processor-specific form and what runs without it.
void floatToBf16(const float* src, std::uint16_t* dst, std::size_t n);
}  // namespace plain

}  // namespace quindle::platform::ml::kernels
