/*
 * Answers which instruction-set level the processor can run, by joining compiler feature checks
 * with bits read straight from CPUID. Each level is a conjunction, so one missing feature refuses
 * it whole. The AVX-512 level builds on the AVX2 one, and AMX on AVX-512.
 */
#include "platform/ml/kernels/x86/ProcessorFeatures.h"

#include <cpuid.h>

namespace quindle::platform::ml::kernels::x86 {

namespace {

// Leaf 7's sub-leaves read from CPUID itself: not every compiler's feature check knows AVX-VNNI or AMX.
struct Leaf7 {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool read = false;
};

Leaf7 leaf7(unsigned sub) {
  Leaf7 l;
  l.read = __get_cpuid_count(7, sub, &l.eax, &l.ebx, &l.ecx, &l.edx) != 0;
  return l;
}

bool hasF16c() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

bool avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16c(); }

bool avxVnni() {
  const Leaf7 l = leaf7(1);
  return l.read && (l.eax & bit_AVXVNNI) != 0;
}

// Stricter than avx512RowsSupported: without VNNI or BF16 the level is refused.
bool avx512() {
  return avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512bf16");
}

}  // namespace

bool processorHas(IsaLevel level) {
  switch (level) {
    case IsaLevel::avx2:
      return avx2();
    case IsaLevel::avx2Vnni:
      // The CPUID bit alone doesn't show that the system saves the 256-bit registers; avx2()
      // covers that.
      return avx2() && avxVnni();
    case IsaLevel::avx512:
      return avx512();
    case IsaLevel::unlimited:
      break;
  }
  return true;
}

bool processorHasAmx() {
  // Leaf 7, sub-leaf 0, EDX: AMX-BF16 (bit 22), AMX-TILE (bit 24), AMX-INT8 (bit 25).
  constexpr unsigned kAmx = (1u << 22) | (1u << 24) | (1u << 25);
  const Leaf7 l = leaf7(0);
  // Equality demands all three bits: tiles and INT8 without BF16 give 0x3000000, not 0x3400000,
  // and fail.
  return l.read && (l.edx & kAmx) == kAmx && processorHas(IsaLevel::avx512);
}

}  // namespace quindle::platform::ml::kernels::x86
