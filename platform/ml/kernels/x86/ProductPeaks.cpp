#include "platform/ml/kernels/ProductPeaks.h"

// GCC 12's AVX-512 headers fill "don't care" lanes from a variable initialised with itself, which its own
// flow analysis then reports wherever the intrinsics inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <chrono>

#include "platform/ml/kernels/IsaCap.h"

#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))
#define QUINDLE_AVX2_VNNI __attribute__((target("avx2,fma,avxvnni")))
#define QUINDLE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma")))
#define QUINDLE_AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni")))
#define QUINDLE_AVX512_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16")))

namespace quindle::platform::ml::kernels {

namespace {

// Independent chains per loop: more than the instruction's latency times the pipes that run it. The loops
// over them are unrolled, so each chain stays in a register.
constexpr int kChains = 12;
constexpr long kRounds = 1 << 14;  // loop rounds per call
constexpr int kSliceLoops = 32;     // calls per timed slice: a few milliseconds

// Each loop returns the multiply-adds it did; its chains go into a sink the compiler cannot drop.
volatile float floatSink;
volatile int intSink;

QUINDLE_AVX2 double fp32Avx2(long rounds) {
  __m256 acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm256_set1_ps(static_cast<float>(c) * 1e-3f);
  const __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(1e-6f);
  for (long r = 0; r < rounds; ++r)
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c) acc[c] = _mm256_fmadd_ps(acc[c], a, b);
  __m256 s = acc[0];
  for (int c = 1; c < kChains; ++c) s = _mm256_add_ps(s, acc[c]);
  floatSink = _mm256_cvtss_f32(s);
  return static_cast<double>(rounds) * kChains * 8;
}

QUINDLE_AVX512 double fp32Avx512(long rounds) {
  __m512 acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm512_set1_ps(static_cast<float>(c) * 1e-3f);
  const __m512 a = _mm512_set1_ps(0.999f), b = _mm512_set1_ps(1e-6f);
  for (long r = 0; r < rounds; ++r)
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c) acc[c] = _mm512_fmadd_ps(acc[c], a, b);
  __m512 s = acc[0];
  for (int c = 1; c < kChains; ++c) s = _mm512_add_ps(s, acc[c]);
  floatSink = _mm512_reduce_add_ps(s);
  return static_cast<double>(rounds) * kChains * 16;
}

// Without VNNI a 32-bit sum of byte products takes vpmaddubsw, vpmaddwd and an add.
QUINDLE_AVX2 double int8Avx2(long rounds) {
  __m256i acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm256_set1_epi32(c);
  const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-5), ones = _mm256_set1_epi16(1);
  for (long r = 0; r < rounds; ++r)
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c)
      acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(_mm256_maddubs_epi16(a, _mm256_xor_si256(b, acc[c])), ones));
  __m256i s = acc[0];
  for (int c = 1; c < kChains; ++c) s = _mm256_add_epi32(s, acc[c]);
  intSink = _mm256_cvtsi256_si32(s);
  return static_cast<double>(rounds) * kChains * 32;
}

QUINDLE_AVX2_VNNI double int8AvxVnni(long rounds) {
  __m256i acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm256_set1_epi32(c);
  const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-5);
  for (long r = 0; r < rounds; ++r)
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c) acc[c] = _mm256_dpbusd_avx_epi32(acc[c], a, b);
  __m256i s = acc[0];
  for (int c = 1; c < kChains; ++c) s = _mm256_add_epi32(s, acc[c]);
  intSink = _mm256_cvtsi256_si32(s);
  return static_cast<double>(rounds) * kChains * 32;
}

QUINDLE_AVX512_VNNI double int8Avx512(long rounds) {
  __m512i acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm512_set1_epi32(c);
  const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-5);
  for (long r = 0; r < rounds; ++r)
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c) acc[c] = _mm512_dpbusd_epi32(acc[c], a, b);
  __m512i s = acc[0];
  for (int c = 1; c < kChains; ++c) s = _mm512_add_epi32(s, acc[c]);
  intSink = _mm512_reduce_add_epi32(s);
  return static_cast<double>(rounds) * kChains * 64;
}

QUINDLE_AVX512_BF16 double bf16Avx512(long rounds) {
  __m512 acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = _mm512_set1_ps(static_cast<float>(c) * 1e-3f);
  const __m512bh a = _mm512_cvtne2ps_pbh(_mm512_set1_ps(0.5f), _mm512_set1_ps(0.25f));
  const __m512bh b = _mm512_cvtne2ps_pbh(_mm512_set1_ps(1e-6f), _mm512_set1_ps(2e-6f));
  for (long r = 0; r < rounds; ++r)
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c) acc[c] = _mm512_dpbf16_ps(acc[c], a, b);
  __m512 s = acc[0];
  for (int c = 1; c < kChains; ++c) s = _mm512_add_ps(s, acc[c]);
  floatSink = _mm512_reduce_add_ps(s);
  return static_cast<double>(rounds) * kChains * 32;
}

bool avx512Here() {
  return isaAllowed(IsaLevel::avx512) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

struct Loop {
  const char* isa;
  double (*run)(long);
};

Loop loopFor(PeakProduct product) {
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  switch (product) {
    case PeakProduct::fp32:
      if (avx512Here()) return {"avx512-fma", fp32Avx512};
      if (avx2) return {"avx2-fma", fp32Avx2};
      break;
    case PeakProduct::int8:
      if (avx512Here() && __builtin_cpu_supports("avx512vnni")) return {"avx512-vnni", int8Avx512};
      if (avx2 && isaAllowed(IsaLevel::avx2Vnni) && __builtin_cpu_supports("avxvnni")) return {"avx2-vnni", int8AvxVnni};
      if (avx2) return {"avx2-maddubs", int8Avx2};
      break;
    case PeakProduct::bf16:
      if (avx512Here() && __builtin_cpu_supports("avx512bf16")) return {"avx512-bf16", bf16Avx512};
      break;
  }
  return {"unavailable", nullptr};
}

}  // namespace

Peak measurePeak(PeakProduct product, double seconds) {
  const Loop loop = loopFor(product);
  Peak peak{loop.isa, 0.0};
  if (loop.run == nullptr) return peak;
  using Clock = std::chrono::steady_clock;
  (void)loop.run(kRounds);  // up to speed
  // The best of short slices: on a machine others share, a slice the system gave to another process
  // says nothing of what the registers can do.
  const auto start = Clock::now();
  do {
    const auto sliceStart = Clock::now();
    double done = 0;
    for (int i = 0; i < kSliceLoops; ++i) done += loop.run(kRounds);
    const double slice = std::chrono::duration<double>(Clock::now() - sliceStart).count();
    peak.multiplyAddsPerSecond = std::max(peak.multiplyAddsPerSecond, done / slice);
  } while (std::chrono::duration<double>(Clock::now() - start).count() < seconds);
  return peak;
}

}  // namespace quindle::platform::ml::kernels

#pragma GCC diagnostic pop
