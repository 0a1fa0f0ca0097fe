#include "platform/ml/whisper/WhisperWeights.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/ref/RefKernels.h"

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

WeightReader::WeightReader(std::shared_ptr<const Safetensors> file, std::string prefix, WeightForm form)
    : file_(std::move(file)), prefix_(std::move(prefix)), form_(form) {}

void releaseMappedPages(const void* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
  // Advice only: the mapping is read-only and file-backed, so a later read faults the page back in.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace {

std::size_t storedBytes(const kernels::WeightMatrix& m) {
  const std::size_t n = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.stride);
  switch (m.type) {
    case kernels::WeightType::f32: return 4 * n;
    case kernels::WeightType::s8: return n;
    default: return 2 * n;
  }
}

WeightStore::Quantized quantize(const kernels::WeightMatrix& m) {
  WeightStore::Quantized q;
  q.values.resize(static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols));
  q.scales.resize(static_cast<std::size_t>(m.rows));
  std::vector<float> row(static_cast<std::size_t>(m.cols));
  for (int r = 0; r < m.rows; ++r) {
    float peak = 0.0f;
    for (int c = 0; c < m.cols; ++c) {
      row[static_cast<std::size_t>(c)] = kernels::ref::weightAt(m, r, c);
      peak = std::max(peak, std::fabs(row[static_cast<std::size_t>(c)]));
    }
    const float scale = peak > 0.0f ? peak / 127.0f : 1.0f;
    q.scales[static_cast<std::size_t>(r)] = scale;
    std::int8_t* out = q.values.data() + static_cast<std::size_t>(r) * m.cols;
    for (int c = 0; c < m.cols; ++c)
      out[c] = static_cast<std::int8_t>(std::clamp(std::lround(row[static_cast<std::size_t>(c)] / scale), -127L, 127L));
  }
  return q;
}

}  // namespace

void packForManyRows(Linear& layer) {
  layer.packed = kernels::PackedLinear::make(layer.w);
  if (layer.packed && layer.w.type != kernels::WeightType::s8) releaseMappedPages(layer.w.data, storedBytes(layer.w));
}

bool WeightReader::has(const std::string& name) const { return file_->find(prefix_ + name) != nullptr; }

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

kernels::WeightMatrix WeightReader::matrix(const std::string& name, int rows, int cols, int kernel,
                                           bool absoluteName, bool keep16) {
  std::vector<std::int64_t> shape{rows, cols};
  if (kernel > 1) shape = {rows, cols / kernel, kernel};
  const TensorView& t = tensor(absoluteName ? name : prefix_ + name, shape);
  kernels::WeightMatrix m;
  m.data = t.data;
  m.type = t.type == TensorType::f16 ? kernels::WeightType::f16
           : t.type == TensorType::bf16 ? kernels::WeightType::bf16
                                        : kernels::WeightType::f32;
  m.rows = rows;
  m.cols = cols;
  m.stride = cols;
  if (form_ == WeightForm::int8 && !keep16) {
    WeightStore::Quantized& q = store_->matrices.emplace_back(quantize(m));
    releaseMappedPages(m.data, storedBytes(m));
    m.data = q.values.data();
    m.type = kernels::WeightType::s8;
    m.scales = q.scales.data();
  }
  return m;
}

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

Linear WeightReader::linear(const std::string& name, int out, int in, bool bias) {
  Linear l;
  l.w = matrix(name + ".weight", out, in);
  if (bias) l.bias = vector(name + ".bias", out);
  return l;
}

Norm WeightReader::norm(const std::string& name, int n) const {
  return Norm{vector(name + ".weight", n), vector(name + ".bias", n)};
}

Attention WeightReader::attention(const std::string& name, int d) {
  // Whisper's key projection has no bias.
  return Attention{linear(name + ".q_proj", d, d, true), linear(name + ".k_proj", d, d, false),
                   linear(name + ".v_proj", d, d, true), linear(name + ".out_proj", d, d, true)};
}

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
  if (epilogue != kernels::Epilogue::gelu) return;
  const std::size_t width = static_cast<std::size_t>(layer.w.rows);
  auto rows = [&](std::size_t b, std::size_t e, int) { kernels::gelu(y + b * width, (e - b) * width); };
  if (pool == nullptr) {
    rows(0, static_cast<std::size_t>(m), 0);
  } else {
    pool->parallelFor(static_cast<std::size_t>(m), rows);
  }
}

}  // namespace quindle::platform::ml::whisper
