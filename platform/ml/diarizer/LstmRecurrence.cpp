#include "platform/ml/diarizer/LstmRecurrence.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/ml/kernels/IsaCap.h"

// The fast form holds its sums in 16-lane vectors of the compiler's own vector extension, passed only
// between functions inlined into one body compiled for the instruction set it runs on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quindle::platform::ml::diarizer {

std::vector<float> transposedRecurrentWeight(const float* whh, int hidden) {
  const std::size_t H = static_cast<std::size_t>(hidden), G = 4 * H;
  std::vector<float> t(G * H);
  for (std::size_t g = 0; g < G; ++g)
    for (std::size_t k = 0; k < H; ++k) t[k * G + g] = whh[g * H + k];
  return t;
}

namespace {

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// e^x to about two units in the last place, in arithmetic the compiler vectorises: 2^n times a
// polynomial of the remainder (the classic single-precision coefficients).
[[gnu::always_inline]] inline float quickExp(float x) {
  x = std::clamp(x, -87.0f, 88.0f);
  const float n = std::floor(x * 1.44269504088896341f + 0.5f);
  x = x - n * 0.693359375f + n * 2.12194440e-4f;
  const float z = x * x;
  float p = 1.9875691500e-4f;
  p = p * x + 1.3981999507e-3f;
  p = p * x + 8.3334519073e-3f;
  p = p * x + 4.1665795894e-2f;
  p = p * x + 1.6666665459e-1f;
  p = p * x + 5.0000001201e-1f;
  p = p * z + x + 1.0f;
  return p * std::bit_cast<float>((static_cast<std::int32_t>(n) + 127) << 23);
}

[[gnu::always_inline]] inline float quickSigmoid(float v) { return 1.0f / (1.0f + quickExp(-v)); }
// tanh v = 2 σ(2v) − 1: exact at the ends, off by a few 1e-8 near zero where tanh v ≈ v.
[[gnu::always_inline]] inline float quickTanh(float v) { return 2.0f / (1.0f + quickExp(-2.0f * v)) - 1.0f; }

using V16 = float __attribute__((vector_size(64)));
constexpr int kLanes = 16;
constexpr int kColumns = 4 * kLanes;  // gate pre-activations per register block
constexpr int kGroup = 4;             // sequences per pass over the weight

[[gnu::always_inline]] inline V16 load(const float* p) {
  V16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store(float* p, const V16& v) { std::memcpy(p, &v, sizeof v); }

// acc[q] += h[q] · W_hhᵀ for Q sequences, a block of 64 gates at a time held in registers.
template <int Q>
[[gnu::always_inline]] inline void addRecurrent(const float* __restrict whhT, int H, const float* __restrict h,
                                                float* const* acc) {
  // Each product is fused into its sum in every group size, so that a sequence gives the same bits alone as
  // in a group. Clang, told to fuse across statements as GCC does (-ffp-contract=fast), leaves that to its
  // code generator, which fused some of a group of four's sums and not the same one's alone; within an
  // expression ("on") it fuses every one, as GCC does.
#ifdef __clang__
#pragma clang fp contract(on)
#endif
  const int G = 4 * H;
  for (int j = 0; j < G; j += kColumns) {
    V16 a[Q][4];
    for (int q = 0; q < Q; ++q)
      for (int i = 0; i < 4; ++i) a[q][i] = load(acc[q] + j + i * kLanes);
    for (int k = 0; k < H; ++k) {
      const float* w = whhT + static_cast<std::int64_t>(k) * G + j;
      const V16 w0 = load(w), w1 = load(w + kLanes), w2 = load(w + 2 * kLanes), w3 = load(w + 3 * kLanes);
      for (int q = 0; q < Q; ++q) {
        const float hk = h[q * H + k];
        a[q][0] += hk * w0;
        a[q][1] += hk * w1;
        a[q][2] += hk * w2;
        a[q][3] += hk * w3;
      }
    }
    for (int q = 0; q < Q; ++q)
      for (int i = 0; i < 4; ++i) store(acc[q] + j + i * kLanes, a[q][i]);
  }
}

// The gate functions of one sequence's step: c = f c + i g, h = o tanh c.
[[gnu::always_inline]] inline void applyGates(const float* __restrict g, int H, float* __restrict h,
                                              float* __restrict c, float* __restrict y) {
  for (int j = 0; j < H; ++j) {
    const float i = quickSigmoid(g[j]), f = quickSigmoid(g[H + j]), cell = quickTanh(g[2 * H + j]),
                o = quickSigmoid(g[3 * H + j]);
    const float cj = f * c[j] + i * cell;
    c[j] = cj;
    const float hj = o * quickTanh(cj);
    h[j] = hj;
    y[j] = hj;
  }
}

template <int Q>
[[gnu::always_inline]] inline void runGroup(const RecurrenceArgs& a, int first) {
  const int H = a.hidden, G = 4 * H;
  float* h = a.state;
  float* c = a.state + static_cast<std::int64_t>(Q) * H;
  std::fill(h, h + 2 * Q * H, 0.0f);
  float* acc[Q];
  for (int s = 0; s < a.frames; ++s) {
    const int t = a.reverse ? a.frames - 1 - s : s;
    for (int q = 0; q < Q; ++q) acc[q] = a.gates + (first + q) * a.gateStride + static_cast<std::int64_t>(t) * G;
    if (s > 0) addRecurrent<Q>(a.whhT, H, h, acc);
    for (int q = 0; q < Q; ++q) applyGates(acc[q], H, h + q * H, c + q * H, a.y + (first + q) * a.yStride + t * a.ldy);
  }
}

[[gnu::always_inline]] inline void runAll(const RecurrenceArgs& a) {
  int first = 0;
  for (; first + kGroup <= a.sequences; first += kGroup) runGroup<kGroup>(a, first);
  switch (a.sequences - first) {
    case 3:
      runGroup<3>(a, first);
      break;
    case 2:
      runGroup<2>(a, first);
      break;
    case 1:
      runGroup<1>(a, first);
      break;
    default:
      break;
  }
}

__attribute__((target("avx512f,avx512vl,avx512dq,fma"))) void runAvx512(const RecurrenceArgs& a) { runAll(a); }
__attribute__((target("avx2,fma"))) void runAvx2(const RecurrenceArgs& a) { runAll(a); }

enum class Path { plain, avx2, avx512 };

Path choosePath() {
  if (kernels::isaAllowed(kernels::IsaLevel::avx512) && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
    return Path::avx512;
  if (kernels::isaAllowed(kernels::IsaLevel::avx2) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return Path::avx2;
  return Path::plain;
}

}  // namespace

void lstmRecurrence(const RecurrenceArgs& a) {
  static const Path path = choosePath();
  // The register blocks take 64 gates at a time.
  if ((4 * a.hidden) % kColumns != 0 || path == Path::plain) {
    plain::lstmRecurrence(a);
  } else if (path == Path::avx512) {
    runAvx512(a);
  } else {
    runAvx2(a);
  }
}

void plain::lstmRecurrence(const RecurrenceArgs& a) {
  const int H = a.hidden, G = 4 * H;
  for (int q = 0; q < a.sequences; ++q) {
    float* h = a.state;
    float* c = a.state + H;
    std::fill(h, h + 2 * H, 0.0f);
    for (int s = 0; s < a.frames; ++s) {
      const int t = a.reverse ? a.frames - 1 - s : s;
      float* g = a.gates + q * a.gateStride + static_cast<std::int64_t>(t) * G;
      if (s > 0)
        for (int k = 0; k < H; ++k)
          for (int j = 0; j < G; ++j) g[j] += h[k] * a.whhT[static_cast<std::int64_t>(k) * G + j];
      float* y = a.y + q * a.yStride + t * a.ldy;
      for (int j = 0; j < H; ++j) {
        const float i = sigmoid(g[j]), f = sigmoid(g[H + j]), cell = std::tanh(g[2 * H + j]), o = sigmoid(g[3 * H + j]);
        c[j] = f * c[j] + i * cell;
        h[j] = o * std::tanh(c[j]);
        y[j] = h[j];
      }
    }
  }
}

}  // namespace quindle::platform::ml::diarizer

#pragma GCC diagnostic pop
