#include "platform/ml/kernels/PackedLinear.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/ml/Float16.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/OneDnnLibrary.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/kernels/x86/Avx512Rows.h"

namespace quindle::platform::ml::kernels {

namespace {

using dt = dnnl::memory::data_type;
using tag = dnnl::memory::format_tag;

using onednn::library;
using onednn::runLibraryOnThisThreadOnly;
using onednn::threadScratchpad;
using onednn::threadStream;

// Primitives are compiled once per shape and shared by every weight and model of that shape.
struct PackedProductKey {
  int m, n, k;
  int weights;  // 0 packed, 1 plain [n, k] (row stride k), 2 plain [k, n]
  bool bias;
  Epilogue epilogue;
  bool sum = false;      // the result is added to what the destination holds
  bool bf16Out = false;  // the destination holds bf16
  auto operator<=>(const PackedProductKey&) const = default;
};

struct PackedProduct {
  dnnl::matmul primitive;
  dnnl::memory::desc src, weights, bias, dst, scratchpad;
};

const PackedProduct& packedProduct(const PackedProductKey& key, const dnnl::memory::desc* packedWeights) {
  return onednn::sharedProduct<PackedProductKey, PackedProduct>(key, [&] {
    runLibraryOnThisThreadOnly();
    const auto& lib = library();
    auto p = std::make_unique<PackedProduct>();
    p->src = dnnl::memory::desc({key.m, key.k}, dt::bf16, tag::ab);
    p->dst = dnnl::memory::desc({key.m, key.n}, key.bf16Out ? dt::bf16 : dt::f32, tag::ab);
    p->bias = dnnl::memory::desc({1, key.n}, dt::f32, tag::ab);
    if (key.weights == 0) {
      p->weights = packedWeights != nullptr ? *packedWeights : dnnl::memory::desc({key.k, key.n}, dt::bf16, tag::any);
    } else {
      p->weights = dnnl::memory::desc({key.k, key.n}, dt::bf16, key.weights == 1 ? tag::ba : tag::ab);
    }
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    dnnl::post_ops ops;
    if (key.epilogue == Epilogue::gelu) ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
    if (key.sum) ops.append_sum(1.0f);
    attr.set_post_ops(ops);
    const auto desc = key.bias ? dnnl::matmul::desc(p->src, p->weights, p->bias, p->dst)
                               : dnnl::matmul::desc(p->src, p->weights, p->dst);
    const dnnl::matmul::primitive_desc pd(desc, attr, lib.engine);
    p->weights = pd.weights_desc();
    p->scratchpad = pd.scratchpad_desc();
    p->primitive = dnnl::matmul(pd);
    return p;
  });
}

// The rows a blocked weight is packed for; the layout does not depend on the row count, and a product
// of another row count is built for this exact layout.
constexpr int kBlockedPackRows = 256;
// A product is cut into tiles of rows over our pool, each run by the library on its worker's thread alone:
// measured faster than the library's own threads for every encoder size on a machine others share (one and
// a half times for a 1500 × 1280 × 5120 product on 8 threads, three times for the base size's layers),
// whose static split waits for the slowest thread. Tiles are at most this tall, and at least the smaller
// height, below which a call costs more than it computes.
constexpr int kPackedTileRows = 750;
constexpr int kTileMinRows = 64;

inline std::uint16_t bf16Of(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0)
    return static_cast<std::uint16_t>((bits >> 16) | 0x40);
  return static_cast<std::uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

// One weight row widened to bf16 (with its scale for 8-bit rows).
void rowToBf16(const WeightMatrix& w, int row, std::uint16_t* dst, float* scratch) {
  const std::int64_t base = row * w.stride;
  switch (w.type) {
    case WeightType::bf16:
      std::memcpy(dst, static_cast<const std::uint16_t*>(w.data) + base, 2 * static_cast<std::size_t>(w.cols));
      return;
    case WeightType::f32:
      floatToBf16(static_cast<const float*>(w.data) + base, dst, static_cast<std::size_t>(w.cols));
      return;
    case WeightType::f16:
      bestKernels().halfToFloat(static_cast<const std::uint16_t*>(w.data) + base, scratch,
                                static_cast<std::size_t>(w.cols));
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
  if (x86::avx512Bf16Supported()) {
    x86::floatToBf16Avx512(src, dst, n);
  } else {
    plain::floatToBf16(src, dst, n);
  }
}

void plain::floatToBf16(const float* src, std::uint16_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = bf16Of(src[i]);
}

std::optional<StackedShape> stackedShape(std::span<const WeightMatrix> parts) {
  if (parts.empty()) return std::nullopt;
  StackedShape shape{0, parts.front().cols};
  for (const WeightMatrix& w : parts) {
    if (w.rows <= 0 || w.cols <= 0) return std::nullopt;
    if (w.cols != shape.cols || w.type != parts.front().type || w.scaleBlock != parts.front().scaleBlock)
      throw ModelError("stacked weights must share their columns and stored form");
    shape.rows += w.rows;
  }
  return shape;
}

void ownOnce(WeightBuffer& weights, std::once_flag& once, ThreadPool* pool) {
  std::call_once(once, [&] { weights.makeOwn(pool); });
}

struct PackedLinear::Impl {
  WeightMatrix source;  // 8-bit weights: the stored matrix, widened per product
  // 16-bit weights: bf16 in the library's layout. Lent by a stored copy's mapping until the first product
  // (see ownOnce).
  mutable WeightBuffer blocked;
  mutable std::once_flag owned;
  dnnl::memory::desc blockedDesc;
  int outputs = 0, inputs = 0;
  bool eightBit = false;
  std::unique_ptr<Int8Linear> int8;  // set for a weight prepared for int8 products, and then nothing else
};

PackedLinear::PackedLinear(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PackedLinear::~PackedLinear() = default;

int PackedLinear::outputs() const { return impl_->outputs; }
int PackedLinear::inputs() const { return impl_->inputs; }
std::size_t PackedLinear::bytes() const { return impl_->int8 ? impl_->int8->bytes() : impl_->blocked.size(); }
const Int8Linear* PackedLinear::int8() const { return impl_->int8.get(); }

std::unique_ptr<PackedLinear> PackedLinear::makeInt8(const WeightMatrix& w) {
  return makeInt8(std::span<const WeightMatrix>(&w, 1));
}

std::unique_ptr<PackedLinear> PackedLinear::makeInt8(std::span<const WeightMatrix> parts, WeightBuffer* scratch) {
  auto int8 = Int8Linear::make(parts, scratch);
  if (!int8) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->outputs = int8->outputs();
  impl->inputs = int8->inputs();
  impl->int8 = std::move(int8);
  return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
}

std::unique_ptr<PackedLinear> PackedLinear::make(const WeightMatrix& w) {
  return make(std::span<const WeightMatrix>(&w, 1));
}

std::vector<std::span<const std::byte>> PackedLinear::sections() const {
  if (impl_->int8) return impl_->int8->sections();
  if (impl_->eightBit) return {};
  return {{static_cast<const std::byte*>(impl_->blocked.data()), impl_->blocked.size()}};
}

std::unique_ptr<PackedLinear> PackedLinear::restore(bool int8, int outputs, int inputs,
                                                    std::span<const std::size_t> sizes, const StoredSections& stored) {
  if (int8) {
    auto restored = Int8Linear::restore(outputs, inputs, sizes, stored);
    if (!restored) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->outputs = outputs;
    impl->inputs = inputs;
    impl->int8 = std::move(restored);
    return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
  }
  if (!packedProductsAvailable() || outputs <= 0 || inputs <= 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->outputs = outputs;
  impl->inputs = inputs;
  try {
    runLibraryOnThisThreadOnly();
    impl->blockedDesc = packedProduct({kBlockedPackRows, outputs, inputs, 0, false, Epilogue::none}, nullptr).weights;
  } catch (const dnnl::error&) {
    return nullptr;
  }
  const std::size_t bytes = impl->blockedDesc.get_size();
  if (sizes.size() != 1 || sizes[0] != bytes) return nullptr;
  impl->blocked = stored.lend(0);
  if (impl->blocked.size() != bytes) {
    impl->blocked = WeightBuffer(bytes);
    if (!stored.read(0, {static_cast<std::byte*>(impl->blocked.data()), bytes})) return nullptr;
  }
  return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
}

std::unique_ptr<PackedLinear> PackedLinear::make(std::span<const WeightMatrix> parts, WeightBuffer* scratch) {
  const std::optional<StackedShape> shape = stackedShape(parts);
  if (!packedProductsAvailable() || !shape) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->outputs = shape->rows;
  impl->inputs = shape->cols;
  if (parts.front().type == WeightType::s8) {
    // 8-bit weights are read as stored at every product, so they cannot be stacked here.
    if (parts.size() != 1) throw ModelError("8-bit weights cannot be stacked into one bf16 product");
    impl->eightBit = true;
    impl->source = parts.front();
    return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
  }
  const int rows = shape->rows, cols = shape->cols;
  try {
    const PackedProduct& p = packedProduct({kBlockedPackRows, rows, cols, 0, false, Epilogue::none}, nullptr);
    impl->blockedDesc = p.weights;
    impl->blocked = WeightBuffer(p.weights.get_size());
    // The plain bf16 copy [out, in] is the [in, out] matrix in "ba" order; the library reorders it once. A
    // dense bf16 weight is that copy already.
    const WeightMatrix& only = parts.front();
    const bool plainAlready = parts.size() == 1 && only.type == WeightType::bf16 && only.stride == only.cols;
    WeightBuffer own;
    auto* plain = plainAlready
                      ? const_cast<std::uint16_t*>(static_cast<const std::uint16_t*>(only.data))
                      : static_cast<std::uint16_t*>(WeightBuffer::scratch(
                            scratch, own, 2 * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)));
    if (!plainAlready) {
      std::vector<float> scratch(static_cast<std::size_t>(cols));
      std::uint16_t* row = plain;
      for (const WeightMatrix& w : parts)
        for (int r = 0; r < w.rows; ++r, row += cols) rowToBf16(w, r, row, scratch.data());
    }
    const auto& lib = library();
    runLibraryOnThisThreadOnly();
    dnnl::memory from(dnnl::memory::desc({cols, rows}, dt::bf16, tag::ba), lib.engine, plain);
    dnnl::memory to(impl->blockedDesc, lib.engine, impl->blocked.data());
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const dnnl::reorder::primitive_desc pd(from, to, attr);
    dnnl::reorder(pd).execute(
        threadStream(),
        {{DNNL_ARG_FROM, from}, {DNNL_ARG_TO, to}, {DNNL_ARG_SCRATCHPAD, threadScratchpad(pd.scratchpad_desc())}});
    threadStream().wait();
  } catch (const dnnl::error& e) {
    throw ModelError(std::string("the bf16 weight layout cannot be prepared: ") + e.what());
  }
  return std::unique_ptr<PackedLinear>(new PackedLinear(std::move(impl)));
}

void PackedLinear::apply(const float* x, int m, const float* bias, float* y, Epilogue epilogue,
                         ThreadPool* pool) const {
  apply(x, m, bias, epilogue, {y, false, nullptr}, pool);
}

void PackedLinear::apply(const float* x, int m, const float* bias, Epilogue epilogue, const PackedOutput& out,
                         ThreadPool* pool) const {
  if (m <= 0) return;
  const Impl& w = *impl_;
  const std::size_t K = static_cast<std::size_t>(w.inputs);
  if (w.int8) {
    if (out.bf16 != nullptr) throw ModelError("int8 product: no bf16 output");
    thread_local QuantizedRows rows;
    quantizeRows(x, m, w.inputs, rows, pool);
    w.int8->apply(rows, bias, epilogue, {out.y, out.accumulate, nullptr}, pool);
    return;
  }
  // Each tile converts its own rows while they go into its product.
  thread_local std::vector<std::uint16_t> xb;
  std::uint16_t* src = grow(xb, static_cast<std::size_t>(m) * K);
  auto convertRows = [&](std::size_t b, std::size_t e, int) { floatToBf16(x + b * K, src + b * K, (e - b) * K); };
  const RowPrologue convert = convertRows;
  applyBf16(src, m, bias, epilogue, out, pool, &convert);
}

void PackedLinear::applyBf16(const std::uint16_t* x, int m, const float* bias, Epilogue epilogue,
                             const PackedOutput& out, ThreadPool* pool, const RowPrologue* prologue) const {
  if (m <= 0) return;
  const Impl& w = *impl_;
  if (w.int8) throw ModelError("int8 product: rows in bf16 given");
  ownOnce(w.blocked, w.owned, pool);
  const int K = w.inputs, N = w.outputs;
  const auto& lib = library();
  const std::size_t rowsK = static_cast<std::size_t>(K);

  // 8-bit weights: widened once per product into the caller's scratch, shared by every worker.
  const std::uint16_t* plain = nullptr;
  if (w.eightBit) {
    thread_local std::vector<std::uint16_t> widened;
    std::uint16_t* to = grow(widened, static_cast<std::size_t>(N) * rowsK);
    auto widen = [&](std::size_t b, std::size_t e, int) {
      thread_local std::vector<float> scratch;
      float* s = grow(scratch, rowsK);
      for (std::size_t r = b; r < e; ++r) rowToBf16(w.source, static_cast<int>(r), to + r * rowsK, s);
    };
    if (pool != nullptr) {
      pool->parallelFor(static_cast<std::size_t>(N), widen);
    } else {
      widen(0, static_cast<std::size_t>(N), 0);
    }
    plain = to;
  }

  const bool bf16Out = out.bf16 != nullptr;
  int rowBlocks = 1;
  if (pool != nullptr) {
    // At least two tiles per thread where the rows allow, so that a late thread costs little.
    rowBlocks =
        std::max((m + kPackedTileRows - 1) / kPackedTileRows, std::min(2 * pool->threadCount(), m / kTileMinRows));
    rowBlocks = std::max(1, rowBlocks);
  }
  auto tile = [&](int block, int worker) {
    const auto [rb, re] = balance(static_cast<std::size_t>(m), rowBlocks, block);
    if (rb >= re) return;
    if (prologue != nullptr) (*prologue)(rb, re, worker);
    runLibraryOnThisThreadOnly();
    const int mi = static_cast<int>(re - rb);
    const PackedProductKey key{mi,     N, K, w.eightBit ? 1 : 0, bias != nullptr, epilogue, out.accumulate && !bf16Out,
                               bf16Out};
    const PackedProduct& p = packedProduct(key, w.eightBit ? nullptr : &w.blockedDesc);
    auto* weights = w.eightBit ? const_cast<std::uint16_t*>(plain) : static_cast<std::uint16_t*>(w.blocked.data());
    dnnl::memory s(p.src, lib.engine, const_cast<std::uint16_t*>(x) + rb * rowsK);
    dnnl::memory wt(p.weights, lib.engine, weights);
    void* dst = bf16Out ? static_cast<void*>(out.bf16 + rb * static_cast<std::size_t>(N))
                        : static_cast<void*>(out.y + rb * static_cast<std::size_t>(N));
    dnnl::memory d(p.dst, lib.engine, dst);
    std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_SRC, s},
                                               {DNNL_ARG_WEIGHTS, wt},
                                               {DNNL_ARG_DST, d},
                                               {DNNL_ARG_SCRATCHPAD, threadScratchpad(p.scratchpad)}};
    if (bias != nullptr) args.emplace(DNNL_ARG_BIAS, dnnl::memory(p.bias, lib.engine, const_cast<float*>(bias)));
    p.primitive.execute(threadStream(), args);
    threadStream().wait();
  };
  auto tiles = [&](std::size_t b, std::size_t e, int worker) {
    for (std::size_t t = b; t < e; ++t) tile(static_cast<int>(t), worker);
  };
  if (pool != nullptr) {
    pool->parallelFor(static_cast<std::size_t>(rowBlocks), tiles);
  } else {
    tiles(0, static_cast<std::size_t>(rowBlocks), 0);
  }
}

void bf16Gemm(int m, int n, int k, const std::uint16_t* a, const std::uint16_t* b, bool transposeB, float* c) {
  if (m <= 0 || n <= 0) return;
  runLibraryOnThisThreadOnly();
  const auto& lib = library();
  const PackedProduct& p = packedProduct({m, n, k, transposeB ? 1 : 2, false, Epilogue::none}, nullptr);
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
