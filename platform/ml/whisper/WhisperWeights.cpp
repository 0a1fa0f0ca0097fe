/*
 * Reads a network's tensors from a safetensors file into matrices, vectors and layers, and runs
 * the linear products over them. WeightReader checks a tensor's type and shape, then returns a
 * view of the mapped file or, in the 8-bit form, quantized values in the store. When a packed copy
 * is in use those values are filled in by finishQuantized, so it must run after the last matrix is
 * read and before any value is used. Layers can then be stacked, packed or copied into memory, and
 * source pages no longer needed are given back to the system.
 */
#include "platform/ml/whisper/WhisperWeights.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "platform/foundation/json/Json.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/StoredPacking.h"

namespace quindle::platform::ml::whisper {

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

}  // namespace

// Up to this many rows a product streams the weight once for all rows; above it the rows share blocked tiles.
constexpr int kManyRows = 8;

// Zero passes the test and means one scale for a whole row.
WeightReader::WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix, WeightForm form, int scaleBlock)
    : file_(std::move(file)), prefix_(std::move(prefix)), form_(form), scaleBlock_(scaleBlock) {
  if (scaleBlock < 0 || scaleBlock % 16 != 0)
    throw ModelError("the 8-bit scale block must be a multiple of 16 (0: one scale per row), not " +
                     std::to_string(scaleBlock));
}

// What finishQuantized needs to fill or write the packed copy. The matrices stand in the order in
// which matrix() was called, and entry i of the copy belongs to matrix i, so a changed reading
// order does not fit an older copy. The pointers into the store's matrices are held while more are
// added, so that container must not move its elements.
struct WeightReader::Stored {
  struct Matrix {
    kernels::WeightMatrix source;  // mapped
    WeightStore::Quantized* quantized = nullptr;
  };
  StoredPacking where;
  std::unique_ptr<PackedCopyReader> copy;  // while it looks usable; else the matrices are quantized
  std::string why;                         // why a copy there is not used (empty: there is none)
  std::vector<Matrix> matrices;
};

WeightReader::WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix, WeightForm form, int scaleBlock,
                           const StoredPacking& stored)
    : WeightReader(std::move(file), std::move(prefix), form, scaleBlock) {
  // Other forms have nothing quantized to keep, so stored_ stays null and finishQuantized does
  // nothing.
  if (form_ != WeightForm::int8) return;
  stored_ = std::make_unique<Stored>();
  stored_->where = stored;
  stored_->copy = PackedCopyReader::open(stored.file, stored.key, stored_->why);
}

// Defined here because destroying the pointer to Stored needs the complete type, which this source
// file defines.
WeightReader::~WeightReader() = default;

// Hands out consecutive pieces of a 32 MiB buffer, rounded up to 64 bytes so that neighbours start
// on their own cache line: 100 bytes take 128. The store owns the memory, and there is no way to
// free a single piece. The members are changed without a lock, so calls must come from one thread
// at a time.
void* WeightStore::allocate(std::size_t bytes) {
  constexpr std::size_t kShared = std::size_t{32} << 20, kLine = 64;
  bytes = (bytes + kLine - 1) / kLine * kLine;
  // A matrix larger than half a shared buffer is whole huge pages already, but for its tail.
  if (bytes > kShared / 2) return buffers_.emplace_back(bytes).data();
  // A request that does not fit opens a new buffer and leaves the old one's tail unused: with 20
  // MiB taken, 14 MiB more would need 34. The pointer to the shared buffer outlives later
  // additions, so buffers_ must keep its elements in place.
  if (shared_ == nullptr || used_ + bytes > shared_->size()) {
    shared_ = &buffers_.emplace_back(kShared);
    used_ = 0;
  }
  void* at = static_cast<std::byte*>(shared_->data()) + used_;
  used_ += bytes;
  return at;
}

// For file-backed memory only: on ordinary private memory the same advice would discard the
// contents.
void releaseMappedPages(const void* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down, so pages shared with a neighbouring tensor are kept.
  // With 4096-byte pages, 10000 bytes at address 5000 release just 8192 to 12288; a range without
  // a whole page releases nothing.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
  // Advice only: the mapping is read-only and file-backed, so a later read faults the page back in.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace {

// Counts by stride, so any gap between rows is included. The default case covers both 16-bit
// types: 384 rows of 1536 are 1179648 bytes there and 589824 in 8 bits.
std::size_t storedBytes(const kernels::WeightMatrix& m) {
  const std::size_t n = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.stride);
  switch (m.type) {
    case kernels::WeightType::f32:
      return 4 * n;
    case kernels::WeightType::s8:
      return n;
    default:
      return 2 * n;
  }
}

// A stored row widened to floats, exactly (every 16-bit value has an exact float).
void rowAsFloats(const kernels::WeightMatrix& m, int r, float* out) {
  // The 16-bit float form has a vector kernel for a whole row; the other types are widened value
  // by value.
  if (m.type == kernels::WeightType::f16) {
    kernels::bestKernels().halfToFloat(static_cast<const std::uint16_t*>(m.data) + r * m.stride, out,
                                       static_cast<std::size_t>(m.cols));
    return;
  }
  for (int c = 0; c < m.cols; ++c) out[c] = kernels::ref::weightAt(m, r, c);
}

// The largest magnitude of x[0, n), NaN taken as 0. On the magnitudes' bits, which order as the values do,
// so that the loop runs many lanes at once; a float maximum would keep to one.
float peakMagnitude(const float* x, int n) {
  std::uint32_t peak = 0;
  for (int i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, x + i, 4);
    // Clearing the sign bit gives the magnitude: -3.5 is 0xC0600000 and becomes 0x40600000, which
    // is 3.5. Anything above 0x7F800000, the pattern of infinity, is a NaN and counts as 0, while
    // infinity itself can be the peak. An empty run gives 0.
    bits &= 0x7FFFFFFFu;
    bits = bits > 0x7F800000u ? 0u : bits;
    peak = bits > peak ? bits : peak;
  }
  float out;
  std::memcpy(&out, &peak, 4);
  return out;
}

// v rounded half away from zero (as lround) and held to [-127, 127], NaN to -127, in a form the loop
// runs many lanes at once: v ± 0.5 is exact in double, and the conversion truncates toward zero.
std::int8_t roundedToInt8(float v) {
  // 2.5 becomes 3.0 and gives 3, -2.5 gives -3, and 2.4 becomes 2.9 and gives 2.
  double d = static_cast<double>(v) + std::copysign(0.5, static_cast<double>(v));
  // The bounds come before the conversion, since converting a double outside int's range is
  // undefined. A NaN fails this comparison and so takes -127. The value -128 is never produced,
  // which keeps the range symmetric.
  d = d >= -127.0 ? d : -127.0;
  d = d <= 127.0 ? d : 127.0;
  return static_cast<std::int8_t>(static_cast<int>(d));
}

// Rounds up, so a short last run has a scale of its own: 100 columns in blocks of 64 give 2
// scales, the second for 36 columns. A block of 0 gives one.
int scaleBlocks(const kernels::WeightMatrix& m, int block) {
  const int width = block > 0 ? block : m.cols;
  return (m.cols + width - 1) / width;
}

// Symmetric 8-bit values with one scale per `block` columns of a row (the whole row when 0), into `q`'s
// memory: the scale maps the run's largest magnitude to 127.
void quantize(const kernels::WeightMatrix& m, int block, WeightStore::Quantized& q, ThreadPool& pool) {
  const int width = block > 0 ? block : m.cols;
  const int blocks = scaleBlocks(m, block);
  std::int8_t* values = q.values;
  // Ranges of rows write to separate parts of the values and scales, so no lock is needed, and
  // each range has its own float row. The output rows lie cols apart whatever the source's stride.
  pool.parallelFor(static_cast<std::size_t>(m.rows), [&](std::size_t rb, std::size_t re, int) {
    std::vector<float> row(static_cast<std::size_t>(m.cols));
    for (std::size_t r = rb; r < re; ++r) {
      rowAsFloats(m, static_cast<int>(r), row.data());
      std::int8_t* out = values + r * static_cast<std::size_t>(m.cols);
      for (int b = 0; b < blocks; ++b) {
        const int begin = b * width, end = std::min(m.cols, begin + width);
        const float* in = row.data() + begin;
        const float peak = peakMagnitude(in, end - begin);
        // A run of zeros takes scale 1, which avoids dividing zero by zero. With a peak of 0.5 the
        // scale is about 0.003937, so -0.5 is stored as -127 and 0.1, which is 25.4 steps, as 25.
        const float scale = peak > 0.0f ? peak / 127.0f : 1.0f;
        q.scales[r * static_cast<std::size_t>(blocks) + static_cast<std::size_t>(b)] = scale;
        std::int8_t* to = out + begin;
        for (int c = 0; c < end - begin; ++c) to[c] = roundedToInt8(in[c] / scale);
      }
    }
  });
}

// One value is one byte, so the count serves as the size. This view and the one of the scales
// serve both to read a packed copy in and to write one out.
std::span<std::byte> bytesOf(const WeightStore::Quantized& q) {
  return {reinterpret_cast<std::byte*>(q.values), q.count};
}

std::span<std::byte> scaleBytesOf(WeightStore::Quantized& q) {
  return std::as_writable_bytes(std::span<float>(q.scales));
}

}  // namespace

// The plain matrix stays in the layer, since applyLinear uses it for few rows and applyToOneRow
// for its products; released pages come back from the file when touched. Where no packing is made,
// layer.packed stays null and applyLinear streams the matrix. The 8-bit values lie in the store
// and not in the mapping, so they must not be released.
void packForManyRows(Linear& layer, WeightBuffer* scratch) {
  layer.packed = kernels::PackedLinear::make(std::span<const kernels::WeightMatrix>(&layer.w, 1), scratch);
  if (layer.packed && layer.w.type != kernels::WeightType::s8) releaseMappedPages(layer.w.data, storedBytes(layer.w));
}

// As packForManyRows, but with the packing for 8-bit products. A matrix in another form must still
// view the mapped file here, because its pages are given up once it is packed.
void packForInt8Products(Linear& layer, WeightBuffer* scratch) {
  layer.packed = kernels::PackedLinear::makeInt8(std::span<const kernels::WeightMatrix>(&layer.w, 1), scratch);
  if (layer.packed && layer.w.type != kernels::WeightType::s8) releaseMappedPages(layer.w.data, storedBytes(layer.w));
}

// Call it once, after the last matrix() call whose weight belongs in the copy. It takes stored_
// away, so a second call returns at once, and a matrix read later is quantized on the spot and
// left out of the copy.
void WeightReader::finishQuantized(ThreadPool& pool) {
  if (!stored_) return;
  const std::unique_ptr<Stored> stored = std::move(stored_);
  // Every matrix read back from the copy; what is wrong with the copy, or nothing.
  const auto readBack = [&]() -> std::string {
    // The number and sizes of all entries are compared before anything is read, so a section is
    // read only into memory of its own size.
    const PackedCopyReader& copy = *stored->copy;
    if (copy.entries().size() != stored->matrices.size()) return "it holds another number of weights";
    for (std::size_t i = 0; i < stored->matrices.size(); ++i) {
      const auto& sections = copy.entries()[i];
      const WeightStore::Quantized& q = *stored->matrices[i].quantized;
      if (sections.size() != 2 || sections[0].bytes != q.count || sections[1].bytes != q.scales.size() * sizeof(float))
        return "a weight in it is laid out otherwise";
    }
    // The flag just stops the remaining work early and carries no other data, so relaxed order is
    // enough.
    std::atomic<bool> corrupt{false};
    pool.parallelFor(stored->matrices.size(), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t i = b; i < e && !corrupt.load(std::memory_order_relaxed); ++i) {
        WeightStore::Quantized& q = *stored->matrices[i].quantized;
        if (!copy.read(i, 0, bytesOf(q)) || !copy.read(i, 1, scaleBytesOf(q)))
          corrupt.store(true, std::memory_order_relaxed);
      }
    });
    return corrupt.load() ? "a weight in it is corrupt" : "";
  };
  if (stored->copy) {
    // An empty reason means that all values and scales are now in place, and nothing needs
    // writing. The reader is closed in any case before a new copy goes to the same path.
    stored->why = readBack();
    stored->copy.reset();
    if (stored->why.empty()) return;
    // After a failed read some matrices may be filled and others not, so all are quantized again
    // from their sources. Without a copy to open, matrix() has already done this.
    for (const Stored::Matrix& m : stored->matrices) {
      quantize(m.source, scaleBlock_, *m.quantized, pool);
      releaseMappedPages(m.source.data, storedBytes(m.source));
    }
  }
  // With no copy there at all the reason is empty, and the first one is written without a message.
  if (!stored->why.empty()) {
    logPackedCopy("quantized weights " + stored->where.file.string() + " not used (" + stored->why +
                  "); quantizing them again");
  }
  // Values first, scales second: readBack expects the two sections in this order. A failed write
  // is logged and no more, since the weights in memory are complete.
  std::vector<std::vector<std::span<const std::byte>>> entries;
  for (const Stored::Matrix& m : stored->matrices)
    entries.push_back({bytesOf(*m.quantized), std::as_bytes(std::span<const float>(m.quantized->scales))});
  const std::string failure = writePackedCopy(stored->where.file, stored->where.key, entries, pool);
  if (!failure.empty()) logPackedCopy("quantized weights not stored: " + failure);
}

bool WeightReader::has(const std::string& name) const { return file_->find(prefix_ + name) != nullptr; }

// Takes the full name, prefix included, so a caller can reach a tensor outside the reader's
// prefix. The tests run from missing to type to shape, and the message names the file and tensor.
const TensorView& WeightReader::tensor(const std::string& fullName, const std::vector<std::int64_t>& shape) const {
  const TensorView* t = file_->find(fullName);
  const std::string where = "weights file " + file_->source() + ": tensor '" + fullName + "'";
  if (t == nullptr) throw ModelError(where + " is missing");
  if (t->type != TensorType::f16 && t->type != TensorType::bf16 && t->type != TensorType::f32)
    throw ModelError(where + " has dtype " + tensorTypeName(t->type) + ", expected F16, BF16 or F32");
  if (t->shape != shape)
    throw ModelError(where + " has shape " + shapeText(t->shape) + ", expected " + shapeText(shape));
  return *t;
}

// In the 16- and 32-bit forms the result views the mapping and is valid only while the file stays
// mapped. With keep16 the matrix keeps the type it has in the file even when the reader quantizes.
kernels::WeightMatrix WeightReader::matrix(const std::string& name, int rows, int cols, int kernel, bool absoluteName,
                                           bool keep16) {
  // A convolution's three-dimensional tensor is read as rows of flattened kernels: 384 rows of 240
  // columns with kernel 3 must be stored as [384, 80, 3]. The columns must therefore be a multiple
  // of the kernel.
  std::vector<std::int64_t> shape{rows, cols};
  if (kernel > 1) shape = {rows, cols / kernel, kernel};
  const TensorView& t = tensor(absoluteName ? name : prefix_ + name, shape);
  kernels::WeightMatrix m;
  m.data = t.data;
  m.type = t.type == TensorType::f16    ? kernels::WeightType::f16
           : t.type == TensorType::bf16 ? kernels::WeightType::bf16
                                        : kernels::WeightType::f32;
  m.rows = rows;
  m.cols = cols;
  m.stride = cols;
  if (form_ == WeightForm::int8 && !keep16) {
    WeightStore::Quantized& q = store_->matrices.emplace_back();
    q.count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    q.values = static_cast<std::int8_t*>(store_->allocate(q.count));
    q.scales.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(scaleBlocks(m, scaleBlock_)));
    // With a copy to read them from, the matrix's values come in finishQuantized(), and its mapped pages are
    // never touched.
    if (!stored_ || !stored_->copy) {
      quantize(m, scaleBlock_, q, *ThreadPool::shared());
      releaseMappedPages(m.data, storedBytes(m));
    }
    // Recorded while m still describes the mapped source, which finishQuantized needs if it has to
    // quantize. The lines after it turn m to the store's values and scales, which may not be
    // filled yet.
    if (stored_) stored_->matrices.push_back({m, &q});
    m.data = q.values;
    m.type = kernels::WeightType::s8;
    m.scales = q.scales.data();
    m.scaleBlock = scaleBlock_;
  }
  return m;
}

// Biases and norms come out as 32-bit floats whatever the reader's weight form.
std::vector<float> WeightReader::vector(const std::string& name, int n) const {
  // A vector is stored as [n]; read it through a one-row matrix view.
  const TensorView& t = tensor(prefix_ + name, {n});
  kernels::WeightMatrix row{t.data,
                            t.type == TensorType::f16    ? kernels::WeightType::f16
                            : t.type == TensorType::bf16 ? kernels::WeightType::bf16
                                                         : kernels::WeightType::f32,
                            1, n, n};
  std::vector<float> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = kernels::ref::weightAt(row, 0, i);
  return out;
}

// Copies the matrix into the store, so that later reads do not wait for the file. The 8-bit form
// lives there already. The copy must come before the release, or the pages would be read from the
// file again.
void WeightReader::makeResident(kernels::WeightMatrix& m) {
  if (m.type == kernels::WeightType::s8 || m.data == nullptr) return;
  const std::size_t bytes = storedBytes(m);
  void* copy = store_->allocate(bytes);
  std::memcpy(copy, m.data, bytes);
  releaseMappedPages(m.data, bytes);
  m.data = copy;
}

void WeightReader::makeResident(std::span<kernels::WeightMatrix* const> matrices, ThreadPool& pool) {
  // The store hands out its memory on this thread; the copies then go in pieces of a few huge pages, so
  // that one large matrix (the token embedding) is shared out like many small ones.
  struct Piece {
    const std::byte* from;
    std::byte* to;
    std::size_t bytes;
  };
  // A matrix of 10 MiB goes in pieces of 4, 4 and 2 MiB.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  std::vector<Piece> pieces, sources;
  for (kernels::WeightMatrix* m : matrices) {
    if (m->type == kernels::WeightType::s8 || m->data == nullptr) continue;
    const std::size_t bytes = storedBytes(*m);
    auto* copy = static_cast<std::byte*>(store_->allocate(bytes));
    const auto* from = static_cast<const std::byte*>(m->data);
    for (std::size_t at = 0; at < bytes; at += kPiece)
      pieces.push_back({from + at, copy + at, std::min(kPiece, bytes - at)});
    // The old address is kept because m->data is redirected on the next line, before the bytes are
    // copied. The matrices must not be read until this function returns.
    sources.push_back({from, nullptr, bytes});
    m->data = copy;
  }
  pool.parallelFor(pieces.size(), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t i = b; i < e; ++i) std::memcpy(pieces[i].to, pieces[i].from, pieces[i].bytes);
  });
  // Whole matrices, since a page may straddle two pieces.
  for (const Piece& source : sources) releaseMappedPages(source.from, source.bytes);
}

// Joins the query, key and value weights into one layer of three times the rows, head by head, so
// that a single product yields all three and a head's outputs lie together. The three source
// layers are emptied and the output projection is left alone. With a packed copy in use,
// finishQuantized must have run before, because the rows are copied here.
Linear WeightReader::stackedHeads(Attention& a, int heads) {
  const std::array<Linear*, 3> parts{&a.q, &a.k, &a.v};
  const kernels::WeightMatrix& first = a.q.w;
  for (const Linear* part : parts)
    if (part->w.type != first.type || part->w.rows != first.rows || part->w.cols != first.cols ||
        part->w.scaleBlock != first.scaleBlock || part->w.data == nullptr)
      throw ModelError("weights file " + file_->source() +
                       ": an attention's query, key and value weights differ in form");
  if (heads <= 0 || first.rows % heads != 0)
    throw ModelError("weights file " + file_->source() + ": " + std::to_string(first.rows) +
                     " attention rows do not split into " + std::to_string(heads) + " heads");
  const int d = first.rows, cols = first.cols, width = d / heads;
  const kernels::WeightType type = first.type;
  const bool s8 = type == kernels::WeightType::s8;
  // The size of a one-row matrix gives the bytes per row: 384 columns take 384 bytes in 8 bits and
  // 768 in 16.
  const std::size_t rowBytes = storedBytes(kernels::WeightMatrix{nullptr, type, 1, cols, cols});
  const std::size_t partBytes = rowBytes * static_cast<std::size_t>(d);
  const std::size_t blocks = s8 ? static_cast<std::size_t>(first.scaleBlocks()) : 0;

  // The 8-bit form's three matrices usually lie one after another in the store: the stacked rows then take
  // their place rather than as much memory again.
  const auto* base = static_cast<const std::byte*>(first.data);
  // Other forms are never rearranged in place, since they may view the read-only mapping.
  // Adjacency also depends on the store's rounding: 384 by 384 values are 147456 bytes, a multiple
  // of 64, so consecutive matrices leave no gap.
  bool adjacent = s8;
  for (std::size_t i = 0; i < parts.size(); ++i)
    adjacent = adjacent && parts[i]->w.stride == cols && parts[i]->w.data == base + i * partBytes;
  // Passing memory of its own, given back to the system when done: a heap block of this size stayed in the
  // process after the load.
  WeightBuffer sources;
  std::array<const std::byte*, 3> from{};
  std::array<std::size_t, 3> sourceRowBytes{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    from[i] = static_cast<const std::byte*>(parts[i]->w.data);
    sourceRowBytes[i] = rowBytes / static_cast<std::size_t>(cols) * static_cast<std::size_t>(parts[i]->w.stride);
  }
  if (adjacent) {
    // The sources are set aside first, because moving rows within the same memory would overwrite
    // some that are still to be copied.
    sources = WeightBuffer(3 * partBytes);
    std::memcpy(sources.data(), base, 3 * partBytes);
    const auto* copy = static_cast<const std::byte*>(sources.data());
    for (std::size_t i = 0; i < parts.size(); ++i) from[i] = copy + i * partBytes;
  }
  auto* to = adjacent ? const_cast<std::byte*>(base) : static_cast<std::byte*>(store_->allocate(3 * partBytes));

  Linear stacked;
  stacked.w = kernels::WeightMatrix{to, type, 3 * d, cols, cols};
  // The zeros stand for a part without a bias, such as the key projection, so the stacked layer
  // can add one bias vector to all its rows.
  stacked.bias.assign(static_cast<std::size_t>(3 * d), 0.0f);
  std::vector<float>* scales = nullptr;
  if (s8) {
    WeightStore::Quantized& q = store_->matrices.emplace_back();
    q.values = reinterpret_cast<std::int8_t*>(to);
    q.count = 3 * partBytes;
    q.scales.resize(3 * static_cast<std::size_t>(d) * blocks);
    scales = &q.scales;
    stacked.w.scales = q.scales.data();
    stacked.w.scaleBlock = first.scaleBlock;
  }
  for (int h = 0; h < heads; ++h)
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const kernels::WeightMatrix& m = parts[i]->w;
      // With 384 rows and 6 heads the width is 64, so head 1's key rows, 64 to 127 of the key
      // matrix, start at stacked row (1 * 3 + 1) * 64 = 256. Scales and bias move with their row.
      const std::size_t at = (static_cast<std::size_t>(h) * 3 + i) * static_cast<std::size_t>(width);
      for (int r = h * width; r < (h + 1) * width; ++r) {
        const std::size_t row = at + static_cast<std::size_t>(r - h * width);
        std::memcpy(to + row * rowBytes, from[i] + static_cast<std::size_t>(r) * sourceRowBytes[i], rowBytes);
        if (s8) std::copy_n(m.scales + static_cast<std::size_t>(r) * blocks, blocks, scales->data() + row * blocks);
        if (!parts[i]->bias.empty()) stacked.bias[row] = parts[i]->bias[static_cast<std::size_t>(r)];
      }
    }
  // The store's scale vector is found by its address, and the swap really frees it where clearing
  // would keep the capacity. Copies of the 8-bit source matrices taken earlier must not be used
  // from here on.
  for (Linear* part : parts) {
    if (!s8) releaseMappedPages(part->w.data, storedBytes(part->w));
    // The three matrices' own scales were copied above; a stored copy still to be written would need them.
    if (s8 && !stored_)
      for (WeightStore::Quantized& q : store_->matrices)
        if (q.scales.data() == part->w.scales) std::vector<float>().swap(q.scales);
    *part = Linear{};
  }
  return stacked;
}

// The bias is a separate tensor and must exist when asked for; without it the vector stays empty,
// and the products then pass a null bias.
Linear WeightReader::linear(const std::string& name, int out, int in, bool bias) {
  Linear l;
  l.w = matrix(name + ".weight", out, in);
  if (bias) l.bias = vector(name + ".bias", out);
  return l;
}

Norm WeightReader::norm(const std::string& name, int n) const {
  return Norm{vector(name + ".weight", n), vector(name + ".bias", n)};
}

// The braces evaluate from left to right, so the query, key and value matrices are allocated one
// after another, which is what lets stackedHeads find them adjacent. It also fixes their order in
// the packed copy.
Attention WeightReader::attention(const std::string& name, int d) {
  // Whisper's key projection has no bias.
  return Attention{linear(name + ".q_proj", d, d, true), linear(name + ".k_proj", d, d, false),
                   linear(name + ".v_proj", d, d, true), linear(name + ".out_proj", d, d, true)};
}

// Joins everything the prepared weights depend on, one item per line. The parameters go in as
// toJson text, so another weight form or block gives another key. When the file's identity cannot
// be had there is no key at all.
std::optional<std::string> weightKey(const std::string& architecture, const WhisperParameters& p,
                                     const WeightsLocation& where, bool referenceKernels) {
  std::optional<std::string> file = fileIdentity(where.file);
  if (!file) return std::nullopt;
  return *file + '\n' + where.prefix + '\n' + architecture + '\n' + p.toJson(architecture) + '\n' +
         (referenceKernels ? "reference kernels" : "fastest kernels");
}

// Computes m dense rows of y from m dense rows of x. At 8 rows the plain matrix is streamed, at 9
// the packed form is used if there is one.
void applyLinear(const kernels::KernelSet& k, ThreadPool* pool, const Linear& layer, const float* x, int m, float* y,
                 kernels::Epilogue epilogue) {
  if (layer.packed && m > kManyRows) {
    layer.packed->apply(x, m, layer.bias.empty() ? nullptr : layer.bias.data(), y, epilogue, pool);
    return;
  }
  kernels::LinearArgs a;
  a.x = x;
  a.m = m;
  a.ldx = layer.w.cols;
  a.w = layer.w;
  a.bias = layer.bias.empty() ? nullptr : layer.bias.data();
  a.y = y;
  a.ldy = layer.w.rows;
  k.linear(a, pool);
  // The packed product is handed the epilogue, but here GELU is a second pass over the finished
  // rows. A range from row 2 to 4 of width 1536 starts at value 3072 and covers 3072 values.
  if (epilogue != kernels::Epilogue::gelu) return;
  const std::size_t width = static_cast<std::size_t>(layer.w.rows);
  auto rows = [&](std::size_t b, std::size_t e, int) { kernels::gelu(y + b * width, (e - b) * width); };
  if (pool == nullptr) {
    rows(0, static_cast<std::size_t>(m), 0);
  } else {
    pool->parallelFor(static_cast<std::size_t>(m), rows);
  }
}

// Multiplies one input row by up to four layers in a single parallel run, so that threads done
// with a small layer go on with the next. The layers must take the same input width and write to
// outputs that do not overlap. Packed forms are not used here.
void applyToOneRow(const kernels::KernelSet& k, ThreadPool* pool, std::initializer_list<RowProduct> products,
                   const float* x, kernels::Epilogue epilogue) {
  constexpr std::size_t kMaxProducts = 4;
  if (products.size() > kMaxProducts) throw ModelError("applyToOneRow takes at most four layers");
  // Chunks of output rows: several per thread so uneven layers still balance, each long enough to
  // keep the weight streams running.
  int rows = 0;
  for (const auto& p : products) rows += p.layer->w.rows;
  const int threads = pool != nullptr ? pool->threadCount() : 1;
  // Three layers of 384 rows on 4 threads make 1152 / 16 = 72, rounded up to 80. The result is a
  // multiple of 16 between 16 and 1024, the lower bound also covering a quotient of 0.
  const int chunk = std::clamp((rows / (4 * threads) + 15) / 16 * 16, 16, 1024);
  // Running totals of tasks: with chunks of 80, three layers of 384 rows take 5 tasks each, so
  // this holds 0, 5, 10, 15. A chunk never spans two layers.
  std::size_t firstTask[kMaxProducts + 1] = {};
  const RowProduct* list = products.begin();
  for (std::size_t i = 0; i < products.size(); ++i)
    firstTask[i + 1] = firstTask[i] + static_cast<std::size_t>((list[i].layer->w.rows + chunk - 1) / chunk);
  const std::size_t tasks = firstTask[products.size()];
  auto run = [&](std::size_t b, std::size_t e, int) {
    // Tasks in a range rise, so the layer index only moves forward. In that example task 9 belongs
    // to the second layer, begins at row (9 - 5) * 80 = 320 and has the 64 rows left.
    std::size_t which = 0;
    for (std::size_t t = b; t < e; ++t) {
      while (t >= firstTask[which + 1]) ++which;
      const RowProduct& p = list[which];
      const int begin = static_cast<int>(t - firstTask[which]) * chunk;
      const int count = std::min(chunk, p.layer->w.rows - begin);
      kernels::LinearArgs a;
      a.x = x;
      a.m = 1;
      a.ldx = p.layer->w.cols;
      // The matrix, bias and output are all advanced by the same first row. The kernel gets no
      // pool because this already runs inside a pool task.
      a.w = kernels::rowRange(p.layer->w, begin, count);
      a.bias = p.layer->bias.empty() ? nullptr : p.layer->bias.data() + begin;
      a.y = p.y + begin;
      a.ldy = count;
      k.linear(a, nullptr);
      if (epilogue == kernels::Epilogue::gelu) kernels::gelu(p.y + begin, static_cast<std::size_t>(count));
    }
  };
  if (pool == nullptr) {
    run(0, tasks, 0);
  } else {
    pool->parallelFor(tasks, run);
  }
}

}  // namespace quindle::platform::ml::whisper
