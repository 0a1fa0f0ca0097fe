#include "platform/ml/kernels/PackedLinear.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/ml/Float16.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/OneDnnLibrary.h"
#include "platform/ml/kernels/ref/RefKernels.h"

namespace quindle::platform::ml::kernels {

namespace {

using dt = dnnl::memory::data_type;
using tag = dnnl::memory::format_tag;

using onednn::library;
using onednn::runLibraryOnThisThreadOnly;
using onednn::threadScratchpad;
using onednn::threadStream;

// Primitives are compiled once per shape and shared by every weight and model of that shape.
struct ProductKey {
  int m, n, k;
  int weights;  // 0 packed, 1 plain [n, k] (row stride k), 2 plain [k, n]
  bool bias;
  Epilogue epilogue;
  int threads = 1;  // the library's threads for one call; its blocking is fixed when the product is built
  auto operator<=>(const ProductKey&) const = default;
};

struct Product {
  dnnl::matmul primitive;
  dnnl::memory::desc src, weights, bias, dst, scratchpad;
};

const Product& product(const ProductKey& key, const dnnl::memory::desc* packedWeights) {
  // Each thread remembers the products it has used, so the shared table's lock (which a preempted holder
  // would keep from every other thread) is taken once per shape and thread, not once per call.
  thread_local std::map<ProductKey, const Product*> seen;
  if (const auto it = seen.find(key); it != seen.end()) return *it->second;
  static std::mutex mutex;
  static std::map<ProductKey, std::unique_ptr<Product>> products;
  std::lock_guard lock(mutex);
  auto& slot = products[key];
  if (slot) {
    seen.emplace(key, slot.get());
    return *slot;
  }
  const onednn::LibraryThreads threads(key.threads);
  const auto& lib = library();
  auto p = std::make_unique<Product>();
  p->src = dnnl::memory::desc({key.m, key.k}, dt::bf16, tag::ab);
  p->dst = dnnl::memory::desc({key.m, key.n}, dt::f32, tag::ab);
  p->bias = dnnl::memory::desc({1, key.n}, dt::f32, tag::ab);
  if (key.weights == 0) {
    p->weights = packedWeights != nullptr ? *packedWeights : dnnl::memory::desc({key.k, key.n}, dt::bf16, tag::any);
  } else {
    p->weights = dnnl::memory::desc({key.k, key.n}, dt::bf16, key.weights == 1 ? tag::ba : tag::ab);
  }
  dnnl::primitive_attr attr;
  attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  if (key.epilogue == Epilogue::gelu) {
    dnnl::post_ops ops;
    ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
    attr.set_post_ops(ops);
  }
  const auto desc = key.bias ? dnnl::matmul::desc(p->src, p->weights, p->bias, p->dst)
                             : dnnl::matmul::desc(p->src, p->weights, p->dst);
  const dnnl::matmul::primitive_desc pd(desc, attr, lib.engine);
  p->weights = pd.weights_desc();
  p->scratchpad = pd.scratchpad_desc();
  p->primitive = dnnl::matmul(pd);
  slot = std::move(p);
  seen.emplace(key, slot.get());
  return *slot;
}

// The rows a blocked weight is packed for; the layout does not depend on the row count, and a product
// of another row count is built for this exact layout.
constexpr int kPackRows = 256;
// A product the library cannot thread itself is cut into tiles of rows × slices of at most this many
// output columns. Slices of 256 let each thread read only its columns of weight, but measured slower on
// one and two threads than whole rows here (each slice call is a separate small product), so a weight
// stays one slice.
constexpr int kSliceCols = 1 << 30;
constexpr int kTileRows = 750;
constexpr int kTileMinRows = 64;
constexpr int kLibraryThreadedRows = 64;

struct Slice {
  int begin = 0, width = 0;
};

std::vector<Slice> slicesOf(int n) {
  std::vector<Slice> slices;
  for (int b = 0; b < n; b += kSliceCols) slices.push_back({b, std::min(kSliceCols, n - b)});
  return slices;
}

bool hasAvx512Bf16() {
  static const bool yes = __builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512bw");
  return yes;
}

inline std::uint16_t toBf16(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0) return static_cast<std::uint16_t>((bits >> 16) | 0x40);
  return static_cast<std::uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

__attribute__((target("avx512f,avx512bw,avx512bf16,avx512vl"))) void floatToBf16Avx512(const float* src,
                                                                                       std::uint16_t* dst,
                                                                                       std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512bh v = _mm512_cvtne2ps_pbh(_mm512_loadu_ps(src + i + 16), _mm512_loadu_ps(src + i));
    std::memcpy(dst + i, &v, sizeof v);
  }
  for (; i < n; ++i) dst[i] = toBf16(src[i]);
}

// One weight row widened to bf16 (with its scale for 8-bit rows).
void rowToBf16(const WeightMatrix& w, int row, std::uint16_t* dst, float* scratch) {
  const std::int64_t base = row * w.stride;
  switch (w.type) {
    case WeightType::bf16: std::memcpy(dst, static_cast<const std::uint16_t*>(w.data) + base, 2 * static_cast<std::size_t>(w.cols)); return;
    case WeightType::f32: floatToBf16(static_cast<const float*>(w.data) + base, dst, static_cast<std::size_t>(w.cols)); return;
    case WeightType::f16:
      bestKernels().halfToFloat(static_cast<const std::uint16_t*>(w.data) + base, scratch, static_cast<std::size_t>(w.cols));
      break;
    case WeightType::s8: {
      const auto* q = static_cast<const std::int8_t*>(w.data) + base;
      for (int k = 0; k < w.cols; ++k) scratch[k] = static_cast<float>(q[k]) * w.scaleAt(row, k);
      break;
    }
  }
  floatToBf16(scratch, dst, static_cast<std::size_t>(w.cols));
}

template <class T>
T* grow(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

}  // namespace

bool packedProductsAvailable() { return library().bf16; }
const char* packedProductsIsa() { return library().bf16Isa; }

void floatToBf16(const float* src, std::uint16_t* dst, std::size_t n) {
  if (hasAvx512Bf16()) {
    floatToBf16Avx512(src, dst, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) dst[i] = toBf16(src[i]);
}

struct PackedLinear::Impl {
  WeightMatrix source;  // 8-bit weights: the stored matrix, widened per product
  // 16-bit weights: bf16 in the library's layout, one block per column slice, one after the other.
  std::vector<std::uint16_t> blocked;
  std::vector<Slice> slices;
  std::vector<dnnl::memory::desc> sliceDescs;
  std::vector<std::size_t> sliceOffsets;  // in elements of `blocked`
  int outputs = 0, inputs = 0;
  bool eightBit = false;
  std::unique_ptr<Int8Linear> int8;  // set for a weight prepared for int8 products, and then nothing else
};

PackedLinear::PackedLinear(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PackedLinear::~PackedLinear() = default;

int PackedLinear::outputs() const { return impl_->outputs; }
int PackedLinear::inputs() const { return impl_->inputs; }
std::size_t PackedLinear::bytes() const {
  return impl_->int8 ? impl_->int8->bytes() : impl_->blocked.size() * sizeof(std::uint16_t);
}
const Int8Linear* PackedLinear::int8() const { return impl_->int8.get(); }

std::unique_ptr<PackedLinear> PackedLinear::makeInt8(const WeightMatrix& w) {
  auto int8 = Int8Linear::make(w);
  if (!int8) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->outputs = w.rows;
  impl->inputs = w.cols;
  impl->int8 = std::move(int8);
  return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
}

std::unique_ptr<PackedLinear> PackedLinear::make(const WeightMatrix& w) {
  if (!packedProductsAvailable() || w.rows <= 0 || w.cols <= 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->outputs = w.rows;
  impl->inputs = w.cols;
  impl->slices = slicesOf(w.rows);
  if (w.type == WeightType::s8) {
    impl->eightBit = true;
    impl->source = w;
    return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
  }
  try {
    std::size_t total = 0;
    for (const Slice& s : impl->slices) {
      const Product& p = product({kPackRows, s.width, w.cols, 0, false, Epilogue::none}, nullptr);
      impl->sliceDescs.push_back(p.weights);
      impl->sliceOffsets.push_back(total);
      total += (p.weights.get_size() + 63) / 64 * 32;  // each slice starts on a cache line
    }
    impl->blocked.resize(total);
    // The plain bf16 copy [out, in] of a slice is the [in, out] matrix in "ba" order; the library
    // reorders it once.
    std::vector<std::uint16_t> plain(static_cast<std::size_t>(impl->slices.front().width) * static_cast<std::size_t>(w.cols));
    std::vector<float> scratch(static_cast<std::size_t>(w.cols));
    const auto& lib = library();
    runLibraryOnThisThreadOnly();
    for (std::size_t i = 0; i < impl->slices.size(); ++i) {
      const Slice& s = impl->slices[i];
      for (int r = 0; r < s.width; ++r)
        rowToBf16(w, s.begin + r, plain.data() + static_cast<std::size_t>(r) * w.cols, scratch.data());
      dnnl::memory from(dnnl::memory::desc({w.cols, s.width}, dt::bf16, tag::ba), lib.engine, plain.data());
      dnnl::memory to(impl->sliceDescs[i], lib.engine, impl->blocked.data() + impl->sliceOffsets[i]);
      dnnl::primitive_attr attr;
      attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
      const dnnl::reorder::primitive_desc pd(from, to, attr);
      dnnl::reorder(pd).execute(threadStream(), {{DNNL_ARG_FROM, from},
                                                 {DNNL_ARG_TO, to},
                                                 {DNNL_ARG_SCRATCHPAD, threadScratchpad(pd.scratchpad_desc())}});
      threadStream().wait();
    }
  } catch (const dnnl::error& e) {
    throw ModelError(std::string("the bf16 weight layout cannot be prepared: ") + e.what());
  }
  return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
}

void PackedLinear::apply(const float* x, int m, const float* bias, float* y, Epilogue epilogue, ThreadPool* pool) const {
  if (m <= 0) return;
  const Impl& w = *impl_;
  const int K = w.inputs, N = w.outputs;
  if (w.int8) {
    thread_local QuantizedRows rows;
    quantizeRows(x, m, K, rows, pool);
    w.int8->apply(rows, bias, epilogue, {y, false, nullptr}, pool);
    return;
  }
  const auto& lib = library();
  const std::size_t rowsK = static_cast<std::size_t>(K);
  auto spread = [pool](std::size_t n, const std::function<void(std::size_t, std::size_t, int)>& fn) {
    if (pool != nullptr) {
      pool->parallelFor(n, fn);
    } else {
      fn(0, n, 0);
    }
  };

  // 8-bit weights: widened once per product into the caller's scratch, shared by every worker.
  const std::uint16_t* plain = nullptr;
  if (w.eightBit) {
    thread_local std::vector<std::uint16_t> widened;
    std::uint16_t* out = grow(widened, static_cast<std::size_t>(N) * rowsK);
    spread(static_cast<std::size_t>(N), [&](std::size_t b, std::size_t e, int) {
      thread_local std::vector<float> scratch;
      float* s = grow(scratch, rowsK);
      for (std::size_t r = b; r < e; ++r) rowToBf16(w.source, static_cast<int>(r), out + r * rowsK, s);
    });
    plain = out;
  }

  // The rows in bf16, once for every tile that reads them.
  thread_local std::vector<std::uint16_t> xb;
  std::uint16_t* src = grow(xb, static_cast<std::size_t>(m) * rowsK);
  constexpr std::size_t kConvertRows = 64;
  spread((static_cast<std::size_t>(m) + kConvertRows - 1) / kConvertRows, [&](std::size_t b, std::size_t e, int) {
    const std::size_t rb = b * kConvertRows, re = std::min(static_cast<std::size_t>(m), e * kConvertRows);
    floatToBf16(x + rb * rowsK, src + rb * rowsK, (re - rb) * rowsK);
  });

  const std::size_t slices = w.slices.size();
  int rowBlocks = 1;
  if (pool != nullptr) {
    // At least two tiles per thread where the rows allow, so that a late thread costs little.
    const int wanted = (2 * pool->threadCount() + static_cast<int>(slices) - 1) / static_cast<int>(slices);
    rowBlocks = std::max((m + kTileRows - 1) / kTileRows, std::min(wanted, m / kTileMinRows));
    rowBlocks = std::max(1, rowBlocks);
  }
  auto tile = [&](std::size_t t, int threads) {
    const std::size_t sliceIndex = t % slices;
    const Slice& slice = w.slices[sliceIndex];
    const auto [rb, re] = balance(static_cast<std::size_t>(m), rowBlocks, static_cast<int>(t / slices));
    if (rb >= re) return;
    runLibraryOnThisThreadOnly();
    const int mi = static_cast<int>(re - rb);
    const ProductKey key{mi, slice.width, K, w.eightBit ? 1 : 0, bias != nullptr, epilogue, threads};
    const Product& p = product(key, w.eightBit ? nullptr : &w.sliceDescs[sliceIndex]);
    std::uint16_t* weights = w.eightBit ? const_cast<std::uint16_t*>(plain) + static_cast<std::size_t>(slice.begin) * rowsK
                                        : const_cast<std::uint16_t*>(w.blocked.data()) + w.sliceOffsets[sliceIndex];
    dnnl::memory s(p.src, lib.engine, src + rb * rowsK);
    dnnl::memory wt(p.weights, lib.engine, weights);
    // The library's fast kernels want a dense destination; a tile of a wider product goes through the
    // thread's own buffer.
    const bool dense = slice.width == N;
    thread_local std::vector<float> tileOut;
    float* out = dense ? y + rb * static_cast<std::size_t>(N)
                       : grow(tileOut, static_cast<std::size_t>(mi) * static_cast<std::size_t>(slice.width));
    dnnl::memory d(p.dst, lib.engine, out);
    std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_SRC, s},
                                               {DNNL_ARG_WEIGHTS, wt},
                                               {DNNL_ARG_DST, d},
                                               {DNNL_ARG_SCRATCHPAD, threadScratchpad(p.scratchpad)}};
    if (bias != nullptr)
      args.emplace(DNNL_ARG_BIAS, dnnl::memory(p.bias, lib.engine, const_cast<float*>(bias) + slice.begin));
    {
      const onednn::LibraryThreads borrowed(threads);
      p.primitive.execute(threadStream(), args);
      threadStream().wait();
    }
    if (dense) return;
    for (int r = 0; r < mi; ++r)
      std::memcpy(y + (rb + static_cast<std::size_t>(r)) * static_cast<std::size_t>(N) + static_cast<std::size_t>(slice.begin),
                  out + static_cast<std::size_t>(r) * static_cast<std::size_t>(slice.width),
                  sizeof(float) * static_cast<std::size_t>(slice.width));
  };
  if (pool != nullptr && pool->threadCount() > 1 && m >= kLibraryThreadedRows && slices == 1 &&
      onednn::libraryThreadsAdjustable() && onednn::libraryThreadsInUse().try_lock()) {
    const std::lock_guard held(onednn::libraryThreadsInUse(), std::adopt_lock);
    rowBlocks = 1;
    tile(0, pool->threadCount());
    return;
  }
  // Tiles of one row block next to each other, so the threads share the rows' bf16 copy while it is hot.
  spread(slices * static_cast<std::size_t>(rowBlocks), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t t = b; t < e; ++t) tile(t, 1);
  });
}

void bf16Gemm(int m, int n, int k, const std::uint16_t* a, const std::uint16_t* b, bool transposeB, float* c) {
  if (m <= 0 || n <= 0) return;
  runLibraryOnThisThreadOnly();
  const auto& lib = library();
  const Product& p = product({m, n, k, transposeB ? 1 : 2, false, Epilogue::none}, nullptr);
  dnnl::memory s(p.src, lib.engine, const_cast<std::uint16_t*>(a));
  dnnl::memory w(p.weights, lib.engine, const_cast<std::uint16_t*>(b));
  dnnl::memory d(p.dst, lib.engine, c);
  p.primitive.execute(threadStream(), {{DNNL_ARG_SRC, s},
                                       {DNNL_ARG_WEIGHTS, w},
                                       {DNNL_ARG_DST, d},
                                       {DNNL_ARG_SCRATCHPAD, threadScratchpad(p.scratchpad)}});
  threadStream().wait();
}

}  // namespace quindle::platform::ml::kernels
