#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/kernels/x86/Avx2Kernels.h"
#include "platform/ml/kernels/x86/Avx512Kernels.h"

namespace quindle::platform::ml::kernels {

namespace {

using SetGetter = const KernelSet& (*)();

struct Impl {
  SetGetter get;
  IsaLevel level;  // the lowest cap that lets it run
};

// In order of preference; the reference last, and it accepts every processor and cap.
constexpr Impl kImpls[] = {
    {x86::avx512Kernels, IsaLevel::avx512}, {x86::avx2Kernels, IsaLevel::avx2}, {ref::kernels, IsaLevel::avx2}};

}  // namespace

const KernelSet& referenceKernels() { return ref::kernels(); }

std::vector<const KernelSet*> kernelsUnder(IsaLevel cap) {
  std::vector<const KernelSet*> sets;
  for (const Impl& impl : kImpls)
    if (impl.level <= cap && impl.get().supported()) sets.push_back(&impl.get());
  return sets;
}

std::vector<const KernelSet*> supportedKernels() { return kernelsUnder(isaCap().level); }

WeightMatrix rowRange(const WeightMatrix& w, int begin, int count) {
  WeightMatrix r = w;
  r.rows = count;
  const std::int64_t offset = static_cast<std::int64_t>(begin) * w.stride;
  switch (w.type) {
    case WeightType::f16:
    case WeightType::bf16:
      r.data = static_cast<const std::uint16_t*>(w.data) + offset;
      break;
    case WeightType::f32:
      r.data = static_cast<const float*>(w.data) + offset;
      break;
    case WeightType::s8:
      r.data = static_cast<const std::int8_t*>(w.data) + offset;
      break;
  }
  if (w.scales != nullptr) r.scales = w.scales + static_cast<std::int64_t>(begin) * w.scaleBlocks();
  return r;
}

std::uint64_t freshInputTag() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void linearOnRoundedInput(const LinearArgs& a, ThreadPool* pool, void (*linear)(const LinearArgs&, ThreadPool*)) {
  thread_local std::vector<float> rounded;
  thread_local std::vector<std::int8_t> q;
  const std::size_t k = static_cast<std::size_t>(a.w.cols);
  if (rounded.size() < static_cast<std::size_t>(a.m) * k) rounded.resize(static_cast<std::size_t>(a.m) * k);
  if (q.size() < k) q.resize(k);
  for (int i = 0; i < a.m; ++i) {
    const float scale = quantizeRow(a.x + i * a.ldx, q.data(), k);
    float* row = rounded.data() + static_cast<std::size_t>(i) * k;
    for (std::size_t c = 0; c < k; ++c) row[c] = static_cast<float>(q[c]) * scale;
  }
  LinearArgs r = a;
  r.x = rounded.data();
  r.ldx = static_cast<std::int64_t>(k);
  r.roundInput = false;
  linear(r, pool);
}

const KernelSet& bestKernels() {
  checkIsaCap();
  static const KernelSet& chosen = *kernelsUnder(isaCap().level).front();
  return chosen;
}

}  // namespace quindle::platform::ml::kernels
