#include "platform/ml/kernels/Int8Linear.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/OneDnnLibrary.h"
#include "platform/ml/kernels/x86/Avx2Int8Matrix.h"
#include "platform/ml/kernels/x86/Avx2Int8Vector.h"
#include "platform/ml/kernels/x86/Avx2Rows.h"
#include "platform/ml/kernels/x86/Avx512Rows.h"
#include "platform/ml/kernels/x86/AvxVnniMatrix.h"

namespace quindle::platform::ml::kernels {

namespace {

using dt = dnnl::memory::data_type;
using tag = dnnl::memory::format_tag;
using onednn::library;
using onednn::threadScratchpad;
using onednn::threadStream;

// ---- The row passes: sixteen lanes at a time where the processor has AVX-512, eight with AVX2, else plain
// loops. ----

void rescale(const std::int32_t* sums, float rowScale, const float* channel, const float* bias, float* out,
             std::size_t n, bool add) {
  if (x86::avx512RowsSupported()) {
    x86::rescaleAvx512(sums, rowScale, channel, bias, out, n, add);
  } else if (x86::avx2RowsSupported()) {
    x86::rescaleAvx2(sums, rowScale, channel, bias, out, n, add);
  } else {
    plain::rescale(sums, rowScale, channel, bias, out, n, add);
  }
}

// rescale, GELU and the row's peak in one pass while the row is in registers; returns the peak.
float rescaleGelu(const std::int32_t* sums, float rowScale, const float* channel, const float* bias, float* out,
                  std::size_t n) {
  if (x86::avx512RowsSupported()) return x86::rescaleGeluAvx512(sums, rowScale, channel, bias, out, n);
  if (x86::avx2RowsSupported()) return x86::rescaleGeluAvx2(sums, rowScale, channel, bias, out, n);
  return plain::rescaleGelu(sums, rowScale, channel, bias, out, n);
}

template <class T, class Allocator>
T* grow(std::vector<T, Allocator>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// ---- The library's products ----

// The rows a weight is laid out for; the layout does not depend on the row count, and products of other
// row counts are built for this exact layout.
constexpr int kPackRows = 256;
// A product is cut into tiles of rows over our pool, each run by the library on its one thread: measured
// two to three times faster on a busy machine than the library's own threads, whose static split and
// barriers wait for the slowest thread (and whose idle threads spin beside our pool's). Tiles are at most
// this tall, so a tile's integer sums stay in its thread's cache for the rescaling, and at least the
// smaller height, below which the library's calls cost more than they compute.
constexpr int kTileRows = 128;
constexpr int kMinTileRows = 32;

struct ProductKey {
  int m, n, k;
  auto operator<=>(const ProductKey&) const = default;
};

struct Product {
  dnnl::matmul primitive;
  dnnl::memory::desc src, weights, dst, scratchpad;
};

// Compiled once per shape, shared by every weight of that shape; each runs on its caller's thread alone.
const Product& product(const ProductKey& key, const dnnl::memory::desc* packedWeights) {
  return onednn::sharedProduct<ProductKey, Product>(key, [&] {
    onednn::runLibraryOnThisThreadOnly();
    auto p = std::make_unique<Product>();
    p->src = dnnl::memory::desc({key.m, key.k}, library().int8UnsignedRows ? dt::u8 : dt::s8, tag::ab);
    p->dst = dnnl::memory::desc({key.m, key.n}, dt::s32, tag::ab);
    p->weights = packedWeights != nullptr ? *packedWeights : dnnl::memory::desc({key.k, key.n}, dt::s8, tag::any);
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const dnnl::matmul::primitive_desc pd(dnnl::matmul::desc(p->src, p->weights, p->dst), attr, library().engine);
    p->weights = pd.weights_desc();
    p->scratchpad = pd.scratchpad_desc();
    p->primitive = dnnl::matmul(pd);
    return p;
  });
}

// One weight row in floats.
void rowToFloat(const WeightMatrix& w, int row, float* dst) {
  const std::int64_t base = row * w.stride;
  switch (w.type) {
    case WeightType::f32:
      std::memcpy(dst, static_cast<const float*>(w.data) + base, sizeof(float) * static_cast<std::size_t>(w.cols));
      return;
    case WeightType::f16:
      bestKernels().halfToFloat(static_cast<const std::uint16_t*>(w.data) + base, dst,
                                static_cast<std::size_t>(w.cols));
      return;
    case WeightType::bf16: {
      const auto* h = static_cast<const std::uint16_t*>(w.data) + base;
      for (int k = 0; k < w.cols; ++k) dst[k] = std::bit_cast<float>(static_cast<std::uint32_t>(h[k]) << 16);
      return;
    }
    case WeightType::s8: {
      const auto* q = static_cast<const std::int8_t*>(w.data) + base;
      for (int k = 0; k < w.cols; ++k) dst[k] = static_cast<float>(q[k]) * w.scaleAt(row, k);
      return;
    }
  }
}

}  // namespace

// Our own products on 256-bit registers: with AVX-VNNI they ran faster than the library's in the same
// minutes, and without it the library's sums saturate. Its products on AVX-512 and AMX stay its own.
namespace {
enum class Own { none, avx2, vnni };
Own ownProducts() {
  if (library().int8 && std::string_view(library().int8Isa) != "avx2-vnni") return Own::none;
  if (x86::avxVnniSupported()) return Own::vnni;
  return library().int8 || !x86::avx2Int8Supported() ? Own::none : Own::avx2;
}
}  // namespace

bool int8ProductsAvailable() { return library().int8 || ownProducts() != Own::none; }
const char* int8ProductsIsa() {
  switch (ownProducts()) {
    case Own::vnni:
      return "avx2-vnni";
    case Own::avx2:
      return "avx2";
    case Own::none:
      break;
  }
  return library().int8 ? library().int8Isa : "unavailable";
}

void QuantizedRows::resize(int rowCount, int colCount) {
  rows = rowCount;
  cols = colCount;
  grow(values, static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(colCount));
  grow(scales, static_cast<std::size_t>(rowCount));
}

float quantizeRow(const float* x, std::int8_t* q, std::size_t n) {
  const float peak = x86::avx512RowsSupported() ? x86::peakAvx512(x, n)
                     : x86::avx2RowsSupported() ? x86::peakAvx2(x, n)
                                                : plain::peak(x, n);
  return quantizeRowWithPeak(x, q, n, peak);
}

float quantizeRowWithPeak(const float* x, std::int8_t* q, std::size_t n, float peak) {
  const bool avx512 = x86::avx512RowsSupported(), avx2 = x86::avx2RowsSupported();
  const float scale = peak / 127.0f;
  const float inv = scale > 0.0f && std::isfinite(scale) ? 1.0f / scale : 0.0f;
  if (avx512) {
    x86::quantizeAvx512(x, q, n, inv);
  } else if (avx2) {
    x86::quantizeAvx2(x, q, n, inv);
  } else {
    plain::quantize(x, q, n, inv);
  }
  return inv > 0.0f ? scale : 0.0f;
}

void quantizeRows(const float* x, int m, int k, QuantizedRows& out, ThreadPool* pool) {
  out.resize(m, k);
  auto rows = [&](std::size_t b, std::size_t e, int) {
    for (std::size_t i = b; i < e; ++i)
      out.scales[i] =
          quantizeRow(x + i * static_cast<std::size_t>(k), out.row(static_cast<int>(i)), static_cast<std::size_t>(k));
  };
  if (pool != nullptr) {
    pool->parallelFor(static_cast<std::size_t>(m), rows);
  } else {
    rows(0, static_cast<std::size_t>(m), 0);
  }
}

struct Int8Linear::Impl {
  // The library's layout (with its compensation terms, where it keeps any), or the own kernels'. Lent by a
  // stored copy's mapping until the first product (see ownOnce).
  mutable WeightBuffer packed;
  mutable std::once_flag owned;
  dnnl::memory::desc packedDesc;
  std::vector<float> scales;          // [outputs]
  std::vector<std::int32_t> offsets;  // rows going in unsigned: 128 · Σ_k w[n, k], taken off each sum
  int outputs = 0, inputs = 0;
  Own own = Own::none;  // laid out for x86::matrixProducts or x86::matrixProductsVnni instead of the library
};

Int8Linear::Int8Linear(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Int8Linear::~Int8Linear() = default;

int Int8Linear::outputs() const { return impl_->outputs; }
int Int8Linear::inputs() const { return impl_->inputs; }
std::size_t Int8Linear::bytes() const {
  return impl_->packed.size() + impl_->scales.size() * sizeof(float) + impl_->offsets.size() * sizeof(std::int32_t);
}
const std::vector<float>& Int8Linear::channelScales() const { return impl_->scales; }

std::unique_ptr<Int8Linear> Int8Linear::make(const WeightMatrix& w) {
  return make(std::span<const WeightMatrix>(&w, 1));
}

namespace {
std::span<const std::byte> bytesOf(const WeightBuffer& b) {
  return {static_cast<const std::byte*>(b.data()), b.size()};
}
template <class T>
std::span<std::byte> bytesOf(std::vector<T>& v) {
  return {reinterpret_cast<std::byte*>(v.data()), v.size() * sizeof(T)};
}
}  // namespace

std::vector<std::span<const std::byte>> Int8Linear::sections() const {
  return {bytesOf(impl_->packed), std::as_bytes(std::span(impl_->scales)), std::as_bytes(std::span(impl_->offsets))};
}

std::unique_ptr<Int8Linear> Int8Linear::restore(int outputs, int inputs, std::span<const std::size_t> sizes,
                                                const StoredSections& stored) {
  if (!int8ProductsAvailable() || outputs <= 0 || inputs <= 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->outputs = outputs;
  impl->inputs = inputs;
  impl->scales.resize(static_cast<std::size_t>(outputs));
  std::size_t packedBytes = 0;
  // The layout make() would choose here: a copy made for another is refused by its sizes.
  impl->own = ownProducts();
  if (impl->own != Own::none) {
    packedBytes = x86::matrixWeightBytes(outputs, inputs);
    if (impl->own == Own::vnni) impl->offsets.resize(static_cast<std::size_t>(outputs));
  } else {
    if (library().int8UnsignedRows) impl->offsets.resize(static_cast<std::size_t>(outputs));
    try {
      onednn::runLibraryOnThisThreadOnly();
      const Product& p = product({kPackRows, outputs, inputs}, nullptr);
      impl->packedDesc = p.weights;
      packedBytes = p.weights.get_size();
    } catch (const dnnl::error&) {
      return nullptr;
    }
  }
  const std::size_t want[] = {packedBytes, impl->scales.size() * sizeof(float),
                              impl->offsets.size() * sizeof(std::int32_t)};
  if (!std::equal(sizes.begin(), sizes.end(), std::begin(want), std::end(want))) return nullptr;
  impl->packed = stored.lend(0);
  if (impl->packed.size() != packedBytes) {
    impl->packed = WeightBuffer(packedBytes);
    if (!stored.read(0, {static_cast<std::byte*>(impl->packed.data()), packedBytes})) return nullptr;
  }
  if (!stored.read(1, bytesOf(impl->scales)) || !stored.read(2, bytesOf(impl->offsets))) return nullptr;
  return std::unique_ptr<Int8Linear>(new Int8Linear(std::move(impl)));
}

std::unique_ptr<Int8Linear> Int8Linear::make(std::span<const WeightMatrix> parts, WeightBuffer* scratch) {
  const std::optional<StackedShape> shape = stackedShape(parts);
  if (!int8ProductsAvailable() || !shape) return nullptr;
  // The stacked weight, as `w` of one part and its rows [0, rows).
  struct Part {
    const WeightMatrix* w;
    int firstRow;
  };
  std::vector<Part> firstRows;
  for (int row = 0; const WeightMatrix& part : parts) {
    firstRows.push_back({&part, row});
    row += part.rows;
  }
  auto impl = std::make_unique<Impl>();
  const int rows = shape->rows, cols = shape->cols;
  impl->outputs = rows;
  impl->inputs = cols;
  impl->scales.resize(static_cast<std::size_t>(rows));
  const std::size_t K = static_cast<std::size_t>(cols);
  // Plain [out, in] values first, one scale per output channel (its largest magnitude maps to 127). The
  // buffer comes from the system untouched, so no pass clears what the quantization writes anyway.
  WeightBuffer own;
  auto* plain = static_cast<std::int8_t*>(WeightBuffer::scratch(scratch, own, static_cast<std::size_t>(rows) * K));
  ThreadPool::shared()->parallelFor(static_cast<std::size_t>(rows), [&](std::size_t b, std::size_t e, int) {
    std::vector<float> row(K);
    auto part = std::upper_bound(firstRows.begin(), firstRows.end(), static_cast<int>(b),
                                 [](int r, const Part& p) { return r < p.firstRow; }) -
                1;
    for (std::size_t r = b; r < e; ++r) {
      while (part + 1 != firstRows.end() && static_cast<int>(r) >= (part + 1)->firstRow) ++part;
      rowToFloat(*part->w, static_cast<int>(r) - part->firstRow, row.data());
      impl->scales[r] = quantizeRow(row.data(), plain + r * K, K);
    }
  });
  impl->own = ownProducts();
  if (impl->own != Own::none) {
    impl->packed = WeightBuffer(x86::matrixWeightBytes(rows, cols));
    x86::packMatrixWeight(plain, rows, cols, static_cast<std::int8_t*>(impl->packed.data()));
    if (impl->own == Own::vnni) {
      impl->offsets.resize(static_cast<std::size_t>(rows));
      x86::matrixRowOffsets(plain, rows, cols, impl->offsets.data());
    }
    return std::unique_ptr<Int8Linear>(new Int8Linear(std::move(impl)));
  }
  if (library().int8UnsignedRows) {
    impl->offsets.resize(static_cast<std::size_t>(rows));
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
      std::int32_t sum = 0;
      for (std::size_t k = 0; k < K; ++k) sum += plain[r * K + k];
      impl->offsets[r] = 128 * sum;
    }
  }
  try {
    onednn::runLibraryOnThisThreadOnly();
    const Product& p = product({kPackRows, rows, cols}, nullptr);
    impl->packedDesc = p.weights;
    impl->packed = WeightBuffer(p.weights.get_size());
    const auto& lib = library();
    dnnl::memory from(dnnl::memory::desc({cols, rows}, dt::s8, tag::ba), lib.engine, plain);
    dnnl::memory to(impl->packedDesc, lib.engine, impl->packed.data());
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const dnnl::reorder::primitive_desc pd(from, to, attr);
    dnnl::reorder(pd).execute(
        threadStream(),
        {{DNNL_ARG_FROM, from}, {DNNL_ARG_TO, to}, {DNNL_ARG_SCRATCHPAD, threadScratchpad(pd.scratchpad_desc())}});
    threadStream().wait();
  } catch (const dnnl::error& e) {
    throw ModelError(std::string("the int8 weight layout cannot be prepared: ") + e.what());
  }
  return std::unique_ptr<Int8Linear>(new Int8Linear(std::move(impl)));
}

void Int8Linear::apply(const QuantizedRows& x, const float* bias, Epilogue epilogue, const Int8Output& out,
                       ThreadPool* pool, const RowPrologue* prologue) const {
  const Impl& w = *impl_;
  const int m = x.rows, K = w.inputs, N = w.outputs;
  if (m <= 0) return;
  ownOnce(w.packed, w.owned, pool);
  if (x.cols != K)
    throw ModelError("int8 product: rows of " + std::to_string(x.cols) + " values for a weight of " +
                     std::to_string(K) + " inputs");
  if (out.sink != nullptr && out.accumulate)
    throw ModelError("int8 product: rows handed over cannot be added into an output");
  if (out.quantized != nullptr) out.quantized->resize(m, N);
  const auto& lib = library();
  const std::size_t n = static_cast<std::size_t>(N);

  // Integer sums of rows [rb, re) → the destination, row by row while the sums are in cache.
  auto finish = [&](const std::int32_t* sums, std::size_t rb, std::size_t re, int worker) {
    thread_local std::vector<float> scratch;
    if (out.sink != nullptr) {
      const std::size_t piece = kRowPieceRows;
      float* own = out.y == nullptr ? grow(scratch, piece * n) : nullptr;
      for (std::size_t pb = rb, pe; pb < re; pb = pe) {
        pe = std::min(re, (pb / piece + 1) * piece);
        float* rows = own != nullptr ? own : out.y + pb * n;
        for (std::size_t i = pb; i < pe; ++i) {
          float* row = rows + (i - pb) * n;
          rescale(sums + (i - rb) * n, x.scales[i], w.scales.data(), bias, row, n, false);
          if (epilogue == Epilogue::gelu) gelu(row, n);
        }
        (*out.sink)(rows, pb, pe, worker);
      }
      return;
    }
    for (std::size_t i = rb; i < re; ++i) {
      const std::int32_t* s = sums + (i - rb) * n;
      const bool direct = out.quantized == nullptr && epilogue == Epilogue::none;
      float* row = direct ? out.y + i * n : grow(scratch, n);
      if (epilogue == Epilogue::gelu && out.quantized != nullptr) {
        // The feed-forward's hidden rows: one pass makes them and their peak, a second one rounds them.
        const float peak = rescaleGelu(s, x.scales[i], w.scales.data(), bias, row, n);
        out.quantized->scales[i] = quantizeRowWithPeak(row, out.quantized->row(static_cast<int>(i)), n, peak);
        continue;
      }
      rescale(s, x.scales[i], w.scales.data(), bias, row, n, direct && out.accumulate);
      if (direct) continue;
      if (epilogue == Epilogue::gelu) gelu(row, n);
      if (out.quantized != nullptr) {
        out.quantized->scales[i] = quantizeRow(row, out.quantized->row(static_cast<int>(i)), n);
      } else if (out.accumulate) {
        float* y = out.y + i * n;
        for (std::size_t j = 0; j < n; ++j) y[j] += row[j];
      } else {
        std::memcpy(out.y + i * n, row, sizeof(float) * n);
      }
    }
  };
  auto run = [&](std::size_t rb, std::size_t re, std::int32_t* sums) {
    const int mi = static_cast<int>(re - rb);
    const auto* packed = static_cast<const std::int8_t*>(w.packed.data());
    if (w.own == Own::vnni) {
      x86::matrixProductsVnni(x.row(static_cast<int>(rb)), mi, K, packed, w.offsets.data(), N, sums);
      return;
    }
    if (w.own == Own::avx2) {
      x86::matrixProducts(x.row(static_cast<int>(rb)), mi, K, packed, N, sums);
      return;
    }
    onednn::runLibraryOnThisThreadOnly();
    const Product& p = product({mi, N, K}, &w.packedDesc);
    void* rows = const_cast<std::int8_t*>(x.row(static_cast<int>(rb)));
    const bool shift = lib.int8UnsignedRows;
    if (shift) {
      // x + 128 in unsigned bytes is x with its top bit flipped.
      thread_local std::vector<std::uint8_t> shifted;
      const std::size_t bytes = static_cast<std::size_t>(mi) * static_cast<std::size_t>(K);
      std::uint8_t* to = grow(shifted, bytes);
      const auto* from = static_cast<const std::uint8_t*>(rows);
      for (std::size_t i = 0; i < bytes; ++i) to[i] = static_cast<std::uint8_t>(from[i] ^ 0x80u);
      rows = to;
    }
    dnnl::memory s(p.src, lib.engine, rows);
    dnnl::memory wt(p.weights, lib.engine, w.packed.data());
    dnnl::memory d(p.dst, lib.engine, sums);
    p.primitive.execute(threadStream(), {{DNNL_ARG_SRC, s},
                                         {DNNL_ARG_WEIGHTS, wt},
                                         {DNNL_ARG_DST, d},
                                         {DNNL_ARG_SCRATCHPAD, threadScratchpad(p.scratchpad)}});
    threadStream().wait();
    if (shift) {
      const std::int32_t* offsets = w.offsets.data();
      for (std::size_t i = 0; i < static_cast<std::size_t>(mi); ++i) {
        std::int32_t* row = sums + i * n;
        for (std::size_t j = 0; j < n; ++j) row[j] -= offsets[j];
      }
    }
  };

  // Tiles of rows, each summed and finished by one thread while its sums are in its cache: about three
  // per thread, so a thread the system holds back costs a third of its share, not all of it.
  // Our kernels sum rows six at a time, so their tiles hold whole groups of six as well as whole pieces:
  // 128 rows left a group of two in every tile.
  const int threads = pool != nullptr ? pool->threadCount() : 1;
  const int groupRows = w.own == Own::vnni ? x86::kMatrixVnniRows : w.own == Own::avx2 ? x86::kMatrixRows : 1;
  const int unit = std::lcm(kRowPieceRows, groupRows);
  const int least = (kMinTileRows + unit - 1) / unit * unit, most = std::max(least, kTileRows / unit * unit);
  const std::size_t tileRows =
      static_cast<std::size_t>(std::clamp((m + 3 * threads - 1) / (3 * threads) + unit - 1, least, most) / unit * unit);
  // The last rows, as many as every thread's last tile, go in tiles half as tall (whole units, no shorter
  // than the least), so that the threads end a product within half a tile of each other rather than a
  // whole one.
  const std::size_t rows = static_cast<std::size_t>(m), lastRows = static_cast<std::size_t>(threads) * tileRows;
  const std::size_t shortRows =
      std::max(static_cast<std::size_t>(least), tileRows / 2 / static_cast<std::size_t>(unit) * unit);
  const std::size_t tall = rows > lastRows ? (rows - lastRows) / tileRows : 0;
  const std::size_t tailStart = tall * tileRows;
  const std::size_t tiles = tall + (rows - tailStart + shortRows - 1) / shortRows;
  auto tile = [&](std::size_t t, int worker) {
    thread_local std::vector<std::int32_t> sums;
    std::int32_t* s = grow(sums, tileRows * n);
    const std::size_t rb = t < tall ? t * tileRows : tailStart + (t - tall) * shortRows;
    const std::size_t re = std::min(rows, rb + (t < tall ? tileRows : shortRows));
    if (prologue != nullptr) (*prologue)(rb, re, worker);
    run(rb, re, s);
    finish(s, rb, re, worker);
  };
  // One tile at a time to whichever thread is free: ranges of several tiles left a thread that fell behind
  // (the system's doing, on a shared machine) with up to a whole range still to do at the product's end.
  if (pool != nullptr) {
    const std::size_t count[] = {tiles};
    pool->parallelStages(count, [&](int, std::size_t t, int worker) { tile(t, worker); });
  } else {
    for (std::size_t t = 0; t < tiles; ++t) tile(t, 0);
  }
}

namespace plain {

float peak(const float* x, std::size_t n) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

void quantize(const float* x, std::int8_t* q, std::size_t n, float inv) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i] * inv;
    // NaN becomes 0 rather than an undefined conversion.
    q[i] = v >= 127.0f ? 127 : v <= -127.0f ? -127 : v == v ? static_cast<std::int8_t>(std::nearbyint(v)) : 0;
  }
}

void foldPeaks(const float* x, float* peaks, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) peaks[i] = std::max(peaks[i], std::fabs(x[i]));
}

void rescale(const std::int32_t* sums, float rowScale, const float* channel, const float* bias, float* out,
             std::size_t n, bool add) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(sums[i]) * rowScale * channel[i] + (bias != nullptr ? bias[i] : 0.0f);
    out[i] = add ? out[i] + v : v;
  }
}

float rescaleGelu(const std::int32_t* sums, float rowScale, const float* channel, const float* bias, float* out,
                  std::size_t n) {
  rescale(sums, rowScale, channel, bias, out, n, false);
  kernels::plain::gelu(out, n);
  return peak(out, n);
}

}  // namespace plain

}  // namespace quindle::platform::ml::kernels
