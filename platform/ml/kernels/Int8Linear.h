#pragma once
// Many-row products with 8-bit operands and 32-bit integer sums on oneDNN: AMX int8 tiles where the
// processor and the kernel allow them, AVX-512 VNNI otherwise, or AVX-VNNI on processors without AVX-512;
// the library picks at run time. On 256-bit registers our own exact kernels run them instead: with
// AVX-VNNI (kernels/x86/AvxVnniMatrix.h), faster than the library's, and without it
// (kernels/x86/Avx2Int8Matrix.h), where the library's sums saturate. The weight
// holds one scale per output channel, quantized once at load from whatever form it is stored in; the
// input rows carry one scale per row, quantized where they are produced (a layer norm, the previous
// product's epilogue), so the product computes
//   y[i, n] = rowScale[i] · channelScale[n] · Σ_k qx[i, k] · qw[n, k] + bias[n]
// and the pass that turns the integer sums into floats also applies the layer's epilogue (GELU, adding
// into the residual stream, quantizing the output for the next product, or handing the rows to a consumer
// that lays them out its own way): no float copy of an output is written only to be read again.
//
// A product is cut into tiles of rows over our pool; each tile is summed by the library on its worker's
// thread alone and rescaled by the same worker while its sums are in cache.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/FunctionRef.h"
#include "platform/ml/HugePageAllocator.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::kernels {

/// Whether the int8 products can run here (AVX-512 VNNI, AMX int8 with the state the system grants,
/// AVX-VNNI, or AVX2 on our own kernel).
[[nodiscard]] bool int8ProductsAvailable();
/// "amx-int8", "avx512-vnni", "avx2-vnni", "avx2" or "unavailable".
[[nodiscard]] const char* int8ProductsIsa();

/// Rows of 8-bit values with one scale each: x[i, k] ≈ values[i · cols + k] · scales[i]. Grows to the
/// largest size it was given and never shrinks, so a scratch copy allocates once; the values lie in huge
/// pages, which a window's rows of megabytes fault in a few at a time.
struct QuantizedRows {
  std::vector<std::int8_t, HugePageAllocator<std::int8_t>> values;
  std::vector<float> scales;
  int rows = 0, cols = 0;

  void resize(int rowCount, int colCount);
  [[nodiscard]] std::int8_t* row(int i) {
    return values.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
  }
  [[nodiscard]] const std::int8_t* row(int i) const {
    return values.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
  }
};

/// Symmetric 8-bit values of one row, the largest magnitude mapped to 127; returns the row's scale (0 for
/// a row of zeros, whose values are all 0).
float quantizeRow(const float* x, std::int8_t* q, std::size_t n);
/// quantizeRow for a row whose largest magnitude is known already.
float quantizeRowWithPeak(const float* x, std::int8_t* q, std::size_t n, float peak);
/// Every row of x [m, k] into `out` (resized to m × k), spread over `pool` (null: the calling thread).
void quantizeRows(const float* x, int m, int k, QuantizedRows& out, ThreadPool* pool);

/// The row passes in plain loops: the yardstick of the processor-specific ones (kernels/x86/Avx512Rows.h)
/// and what runs where those cannot.
namespace plain {
[[nodiscard]] float peak(const float* x, std::size_t n);
void quantize(const float* x, std::int8_t* q, std::size_t n, float inv);
/// peaks[i] = max(peaks[i], |x[i]|); NaN in x leaves its peak as it was.
void foldPeaks(const float* x, float* peaks, std::size_t n);
/// out[n] (=, or += when `add`) sums[n] · rowScale · channel[n] + bias[n] (bias may be null).
void rescale(const std::int32_t* sums, float rowScale, const float* channel, const float* bias, float* out,
             std::size_t n, bool add);
/// out[n] = GELU(sums[n] · rowScale · channel[n] + bias[n]); returns the largest magnitude of out.
[[nodiscard]] float rescaleGelu(const std::int32_t* sums, float rowScale, const float* channel, const float* bias,
                                float* out, std::size_t n);
}  // namespace plain

/// Rows a product hands over finished rows in: pieces this long (the last one may be shorter), each
/// starting on a multiple of it.
constexpr int kRowPieceRows = 16;

/// Takes a product's finished rows [begin, end) in floats, row r at rows + (r − begin) · outputs, on the
/// thread that made them while they are in its cache (`worker` as the pool numbers it): a consumer that
/// lays the rows out its own way reads them there instead of from a whole output written first.
using RowSink = FunctionRef<void(const float* rows, std::size_t begin, std::size_t end, int worker)>;

/// Where a product's rows go.
struct Int8Output {
  float* y = nullptr;  // [m, outputs], written, or added to when `accumulate`
  bool accumulate = false;
  QuantizedRows* quantized = nullptr;  // instead of y: the rows quantized again for the next product
  // The rows handed over piece by piece: from a scratch of the worker's own, or where they lie in y when y
  // is given (written, never added to: `accumulate` must be false).
  const RowSink* sink = nullptr;
};

class Int8Linear {
 public:
  /// Quantizes `w` ([out, in], any stored type; 8-bit blocks are widened and quantized again per channel)
  /// into the library's layout. Null when the products cannot run here.
  [[nodiscard]] static std::unique_ptr<Int8Linear> make(const WeightMatrix& w);
  /// The same for `parts` stacked row-wise into one weight (see stackedShape).
  /// `scratch` (may be null) holds the plain values on their way into the layout (WeightBuffer::scratch).
  [[nodiscard]] static std::unique_ptr<Int8Linear> make(std::span<const WeightMatrix> parts,
                                                        WeightBuffer* scratch = nullptr);
  /// See PackedLinear::restore.
  [[nodiscard]] static std::unique_ptr<Int8Linear> restore(int outputs, int inputs, std::span<const std::size_t> sizes,
                                                           const StoredSections& stored);
  ~Int8Linear();
  Int8Linear(const Int8Linear&) = delete;
  Int8Linear& operator=(const Int8Linear&) = delete;

  [[nodiscard]] int outputs() const;
  [[nodiscard]] int inputs() const;
  /// Memory the prepared weight holds.
  [[nodiscard]] std::size_t bytes() const;
  /// See PackedLinear::sections: the layout, the channel scales and the sums taken off unsigned rows.
  [[nodiscard]] std::vector<std::span<const std::byte>> sections() const;
  /// The per-channel scales (for tests).
  [[nodiscard]] const std::vector<float>& channelScales() const;

  /// out = epilogue(x · wᵀ + bias) for the x.rows rows of `x` (x.cols must equal inputs()); `bias` may be
  /// null. The rescaling is spread over `pool` (null: everything on the calling thread). `prologue` (may be
  /// null) writes each tile's rows of x, values and scales, just before the tile reads them (x sized already).
  void apply(const QuantizedRows& x, const float* bias, Epilogue epilogue, const Int8Output& out, ThreadPool* pool,
             const RowPrologue* prologue = nullptr) const;

  struct Impl;

 private:
  explicit Int8Linear(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quindle::platform::ml::kernels
