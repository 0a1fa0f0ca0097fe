/*
 * Measures how many multiply-adds per second the calling thread can reach when nothing but
 * registers is involved, as a ceiling to hold the real products against. loopFor picks the first
 * loop in its preference order that the cap and the processor permit, or a reason why there is
 * none. measurePeak warms that loop up, times it in short slices and keeps the best rate. Each
 * loop returns the number of multiply-adds it stood for, so the rate is that number over the time
 * taken. manyRowPeak tells which product to measure when the library's own kernels run on AMX
 * tiles.
 */
#include "platform/ml/kernels/ProductPeaks.h"

// GCC 12's AVX-512 headers fill "don't care" lanes from a variable initialised with itself, which its own
// flow analysis then reports wherever the intrinsics inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/x86/Avx2Int8Vector.h"
#include "platform/ml/kernels/x86/ProcessorFeatures.h"

// The target attributes let one source hold loops for instruction sets the rest of the build need
// not assume. A function marked this way may run only after the processor was asked for the same
// features, which loopFor does before it hands out a pointer.
#define QUINDLE_AVX2 __attribute__((target("avx2,fma")))
#define QUINDLE_AVX2_VNNI __attribute__((target("avx2,fma,avxvnni")))
#define QUINDLE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma")))
#define QUINDLE_AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vnni")))
#define QUINDLE_AVX512_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16")))

namespace quindle::platform::ml::kernels {

namespace {

// A twelve-product loop issues 16384 x 12 = 196608 products per call, so the cost of the call
// itself disappears in the figure.
constexpr long kRounds = 1 << 14;  // loop rounds per call
constexpr int kSliceLoops = 32;    // calls per timed slice: a few milliseconds

// Each loop runs twelve independent chains of the product instruction on registers of its own, written
// in assembly: with intrinsics GCC kept some chains in memory inside the loop and measured less than
// the products themselves reach. The values are zeros throughout (no slow paths); only the time counts.
#define QUINDLE_ZERO_Y                                                                                                 \
  "vpxor %%ymm0, %%ymm0, %%ymm0\nvpxor %%ymm1, %%ymm1, %%ymm1\nvpxor %%ymm2, %%ymm2, %%ymm2\nvpxor %%ymm3, %%ymm3, "   \
  "%%ymm3\nvpxor %%ymm4, %%ymm4, %%ymm4\nvpxor %%ymm5, %%ymm5, %%ymm5\nvpxor %%ymm6, %%ymm6, %%ymm6\nvpxor %%ymm7, "   \
  "%%ymm7, %%ymm7\nvpxor %%ymm8, %%ymm8, %%ymm8\nvpxor %%ymm9, %%ymm9, %%ymm9\nvpxor %%ymm10, %%ymm10, "               \
  "%%ymm10\nvpxor %%ymm11, %%ymm11, %%ymm11\nvpxor %%ymm12, %%ymm12, %%ymm12\nvpxor %%ymm13, %%ymm13, %%ymm13\nvpxor " \
  "%%ymm14, %%ymm14, %%ymm14\nvpxor %%ymm15, %%ymm15, %%ymm15\n"
// The 512-bit form needs vpxord, since vpxor has no zmm encoding. Registers 0 to 15 are enough:
// the loops touch no higher ones.
#define QUINDLE_ZERO_Z                                                                                              \
  "vpxord %%zmm0, %%zmm0, %%zmm0\nvpxord %%zmm1, %%zmm1, %%zmm1\nvpxord %%zmm2, %%zmm2, %%zmm2\nvpxord %%zmm3, "    \
  "%%zmm3, %%zmm3\nvpxord %%zmm4, %%zmm4, %%zmm4\nvpxord %%zmm5, %%zmm5, %%zmm5\nvpxord %%zmm6, %%zmm6, "           \
  "%%zmm6\nvpxord %%zmm7, %%zmm7, %%zmm7\nvpxord %%zmm8, %%zmm8, %%zmm8\nvpxord %%zmm9, %%zmm9, %%zmm9\nvpxord "    \
  "%%zmm10, %%zmm10, %%zmm10\nvpxord %%zmm11, %%zmm11, %%zmm11\nvpxord %%zmm12, %%zmm12, %%zmm12\nvpxord %%zmm13, " \
  "%%zmm13, %%zmm13\nvpxord %%zmm14, %%zmm14, %%zmm14\nvpxord %%zmm15, %%zmm15, %%zmm15\n"
// Tells the compiler to keep no value of its own in these registers across a statement. Naming
// xmm0 also covers ymm0 and zmm0, which are the same register at greater width, so one list serves
// both widths.
#define QUINDLE_CLOBBERS                                                                                              \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", \
      "xmm14", "xmm15"

// Registers 4 to 15 are the twelve accumulators, 0 and 1 the shared factors. Each accumulator
// waits only on its own previous product: with two multiply-add units and a latency of up to five
// cycles, ten products in flight keep the units busy, and twelve cover that.
QUINDLE_AVX2 double fp32Avx2(long rounds) {
  asm volatile(QUINDLE_ZERO_Y ::: QUINDLE_CLOBBERS);
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "vfmadd231ps %%ymm0, %%ymm1, %%ymm4\nvfmadd231ps %%ymm0, %%ymm1, %%ymm5\nvfmadd231ps %%ymm0, %%ymm1, "
        "%%ymm6\nvfmadd231ps %%ymm0, %%ymm1, %%ymm7\nvfmadd231ps %%ymm0, %%ymm1, %%ymm8\nvfmadd231ps %%ymm0, %%ymm1, "
        "%%ymm9\nvfmadd231ps %%ymm0, %%ymm1, %%ymm10\nvfmadd231ps %%ymm0, %%ymm1, %%ymm11\nvfmadd231ps %%ymm0, %%ymm1, "
        "%%ymm12\nvfmadd231ps %%ymm0, %%ymm1, %%ymm13\nvfmadd231ps %%ymm0, %%ymm1, %%ymm14\nvfmadd231ps %%ymm0, "
        "%%ymm1, %%ymm15\n" ::
            : QUINDLE_CLOBBERS);
  // Twelve products of 8 floats are 96 multiply-adds a round, so 1572864 for a call of 16384
  // rounds.
  return static_cast<double>(rounds) * 12 * 8;
}

// Same layout as fp32Avx2 on registers twice as wide.
QUINDLE_AVX512 double fp32Avx512(long rounds) {
  asm volatile(QUINDLE_ZERO_Z ::: QUINDLE_CLOBBERS);
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "vfmadd231ps %%zmm0, %%zmm1, %%zmm4\nvfmadd231ps %%zmm0, %%zmm1, %%zmm5\nvfmadd231ps %%zmm0, %%zmm1, "
        "%%zmm6\nvfmadd231ps %%zmm0, %%zmm1, %%zmm7\nvfmadd231ps %%zmm0, %%zmm1, %%zmm8\nvfmadd231ps %%zmm0, %%zmm1, "
        "%%zmm9\nvfmadd231ps %%zmm0, %%zmm1, %%zmm10\nvfmadd231ps %%zmm0, %%zmm1, %%zmm11\nvfmadd231ps %%zmm0, %%zmm1, "
        "%%zmm12\nvfmadd231ps %%zmm0, %%zmm1, %%zmm13\nvfmadd231ps %%zmm0, %%zmm1, %%zmm14\nvfmadd231ps %%zmm0, "
        "%%zmm1, %%zmm15\n" ::
            : QUINDLE_CLOBBERS);
  // 16 floats per register: 192 multiply-adds a round.
  return static_cast<double>(rounds) * 12 * 16;
}

// Without VNNI a 32-bit sum of byte products takes vpmaddubsw, vpmaddwd and an add.
QUINDLE_AVX2 double int8Avx2(long rounds) {
  // Needing a scratch register per product leaves room for six sums: registers 4 to 9 hold the
  // intermediate products, 10 to 15 the sums, and each sum is added to twice a round. Reusing a
  // scratch register costs no wait, because vpmaddubsw overwrites it without reading it.
  asm volatile(QUINDLE_ZERO_Y ::: QUINDLE_CLOBBERS);
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "vpmaddubsw %%ymm1, %%ymm0, %%ymm4\nvpmaddwd %%ymm3, %%ymm4, %%ymm4\nvpaddd %%ymm4, %%ymm10, "
        "%%ymm10\nvpmaddubsw %%ymm1, %%ymm0, %%ymm5\nvpmaddwd %%ymm3, %%ymm5, %%ymm5\nvpaddd %%ymm5, %%ymm11, "
        "%%ymm11\nvpmaddubsw %%ymm1, %%ymm0, %%ymm6\nvpmaddwd %%ymm3, %%ymm6, %%ymm6\nvpaddd %%ymm6, %%ymm12, "
        "%%ymm12\nvpmaddubsw %%ymm1, %%ymm0, %%ymm7\nvpmaddwd %%ymm3, %%ymm7, %%ymm7\nvpaddd %%ymm7, %%ymm13, "
        "%%ymm13\nvpmaddubsw %%ymm1, %%ymm0, %%ymm8\nvpmaddwd %%ymm3, %%ymm8, %%ymm8\nvpaddd %%ymm8, %%ymm14, "
        "%%ymm14\nvpmaddubsw %%ymm1, %%ymm0, %%ymm9\nvpmaddwd %%ymm3, %%ymm9, %%ymm9\nvpaddd %%ymm9, %%ymm15, "
        "%%ymm15\nvpmaddubsw %%ymm1, %%ymm0, %%ymm4\nvpmaddwd %%ymm3, %%ymm4, %%ymm4\nvpaddd %%ymm4, %%ymm10, "
        "%%ymm10\nvpmaddubsw %%ymm1, %%ymm0, %%ymm5\nvpmaddwd %%ymm3, %%ymm5, %%ymm5\nvpaddd %%ymm5, %%ymm11, "
        "%%ymm11\nvpmaddubsw %%ymm1, %%ymm0, %%ymm6\nvpmaddwd %%ymm3, %%ymm6, %%ymm6\nvpaddd %%ymm6, %%ymm12, "
        "%%ymm12\nvpmaddubsw %%ymm1, %%ymm0, %%ymm7\nvpmaddwd %%ymm3, %%ymm7, %%ymm7\nvpaddd %%ymm7, %%ymm13, "
        "%%ymm13\nvpmaddubsw %%ymm1, %%ymm0, %%ymm8\nvpmaddwd %%ymm3, %%ymm8, %%ymm8\nvpaddd %%ymm8, %%ymm14, "
        "%%ymm14\nvpmaddubsw %%ymm1, %%ymm0, %%ymm9\nvpmaddwd %%ymm3, %%ymm9, %%ymm9\nvpaddd %%ymm9, %%ymm15, "
        "%%ymm15\n" ::
            : QUINDLE_CLOBBERS);
  // Counts byte products, not instructions: twelve groups of three instructions cover 12 x 32 =
  // 384 of them, so the extra widening and adding shows up as a lower rate.
  return static_cast<double>(rounds) * 12 * 32;
}

// The {vex} prefix forces the AVX-VNNI encoding; without it the assembler may pick the AVX-512
// one, which faults on a processor that has AVX-VNNI alone. The braces are written with a percent
// sign because bare braces mean alternative assembler dialects in an asm template.
QUINDLE_AVX2_VNNI double int8AvxVnni(long rounds) {
  asm volatile(QUINDLE_ZERO_Y ::: QUINDLE_CLOBBERS);
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm4\n%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm5\n%{vex%} vpdpbusd %%ymm1, "
        "%%ymm0, %%ymm6\n%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm7\n%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm8\n%{vex%} "
        "vpdpbusd %%ymm1, %%ymm0, %%ymm9\n%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm10\n%{vex%} vpdpbusd %%ymm1, %%ymm0, "
        "%%ymm11\n%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm12\n%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm13\n%{vex%} vpdpbusd "
        "%%ymm1, %%ymm0, %%ymm14\n%{vex%} vpdpbusd %%ymm1, %%ymm0, %%ymm15\n" ::
            : QUINDLE_CLOBBERS);
  // vpdpbusd sums four byte products into each of the 8 lanes of 32 bits, hence 32 per
  // instruction.
  return static_cast<double>(rounds) * 12 * 32;
}

QUINDLE_AVX512_VNNI double int8Avx512(long rounds) {
  asm volatile(QUINDLE_ZERO_Z ::: QUINDLE_CLOBBERS);
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "vpdpbusd %%zmm1, %%zmm0, %%zmm4\nvpdpbusd %%zmm1, %%zmm0, %%zmm5\nvpdpbusd %%zmm1, %%zmm0, %%zmm6\nvpdpbusd "
        "%%zmm1, %%zmm0, %%zmm7\nvpdpbusd %%zmm1, %%zmm0, %%zmm8\nvpdpbusd %%zmm1, %%zmm0, %%zmm9\nvpdpbusd %%zmm1, "
        "%%zmm0, %%zmm10\nvpdpbusd %%zmm1, %%zmm0, %%zmm11\nvpdpbusd %%zmm1, %%zmm0, %%zmm12\nvpdpbusd %%zmm1, %%zmm0, "
        "%%zmm13\nvpdpbusd %%zmm1, %%zmm0, %%zmm14\nvpdpbusd %%zmm1, %%zmm0, %%zmm15\n" ::
            : QUINDLE_CLOBBERS);
  // 16 lanes of four byte products make 64 per instruction and 768 a round.
  return static_cast<double>(rounds) * 12 * 64;
}

// Needs avx512bf16 besides the four basic AVX-512 features; loopFor asks for it separately.
QUINDLE_AVX512_BF16 double bf16Avx512(long rounds) {
  asm volatile(QUINDLE_ZERO_Z ::: QUINDLE_CLOBBERS);
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "vdpbf16ps %%zmm1, %%zmm0, %%zmm4\nvdpbf16ps %%zmm1, %%zmm0, %%zmm5\nvdpbf16ps %%zmm1, %%zmm0, "
        "%%zmm6\nvdpbf16ps %%zmm1, %%zmm0, %%zmm7\nvdpbf16ps %%zmm1, %%zmm0, %%zmm8\nvdpbf16ps %%zmm1, %%zmm0, "
        "%%zmm9\nvdpbf16ps %%zmm1, %%zmm0, %%zmm10\nvdpbf16ps %%zmm1, %%zmm0, %%zmm11\nvdpbf16ps %%zmm1, %%zmm0, "
        "%%zmm12\nvdpbf16ps %%zmm1, %%zmm0, %%zmm13\nvdpbf16ps %%zmm1, %%zmm0, %%zmm14\nvdpbf16ps %%zmm1, %%zmm0, "
        "%%zmm15\n" ::
            : QUINDLE_CLOBBERS);
  // vdpbf16ps adds a pair of bf16 products into each of 16 float lanes: 32 per instruction, twice
  // the fp32 loop's 16.
  return static_cast<double>(rounds) * 12 * 32;
}

// AMX: four accumulator tiles (tmm0-3) of 16 rows of 64 bytes, two row tiles (tmm4, tmm5) and two column
// tiles (tmm6, tmm7), so no product waits on the one before; each tdpbf16ps is 16 x 16 x 32 multiply-adds,
// each tdpbssd 16 x 16 x 64. The tiles hold zeros.
struct alignas(64) TileConfig {
  // The fields mirror the 64 bytes ldtilecfg reads, 1 + 1 + 14 + 32 + 16, so their order and sizes
  // must not change. Palette 1 is the one with eight tiles of up to 1 KB.
  std::uint8_t palette = 1;
  std::uint8_t startRow = 0;
  // Must stay zero: ldtilecfg faults on reserved bytes that are set.
  std::uint8_t reserved[14] = {};
  // Starts at byte 16, and the row counts at byte 48. Palette 1 has eight tiles, so entries 8 to
  // 15 of both arrays are reserved as well and must be zero.
  std::uint16_t bytesPerRow[16] = {};
  std::uint8_t rows[16] = {};
};

// Gives every tile its full size, 16 rows x 64 bytes = 1024 bytes, which is what the counts
// returned by the AMX loops assume.
TileConfig eightTiles() {
  TileConfig c;
  // Stops at 8 although the arrays have 16 entries; the default initialisers leave the reserved
  // rest at zero.
  for (int t = 0; t < 8; ++t) {
    c.bytesPerRow[t] = 64;
    c.rows[t] = 16;
  }
  return c;
}

// Valid only after ldtilecfg, because tile instructions fault while no configuration is loaded.
// Both users therefore put it in the same statement, right behind the load.
#define QUINDLE_AMX_ZERO                                                                                            \
  "tilezero %%tmm0\ntilezero %%tmm1\ntilezero %%tmm2\ntilezero %%tmm3\ntilezero %%tmm4\ntilezero %%tmm5\ntilezero " \
  "%%tmm6\ntilezero %%tmm7\n"

// May be called only once amxUnavailable has returned an empty reason, since it also obtains the
// system's permission for the tile state. The four products pair each row tile with each column
// tile, a 2 x 2 block of results.
double amxBf16(long rounds) {
  const TileConfig config = eightTiles();
  // The memory operand makes the compiler have the configuration written out before the
  // instruction reads it.
  asm volatile("ldtilecfg %0\n" QUINDLE_AMX_ZERO ::"m"(config));
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "tdpbf16ps %%tmm6, %%tmm4, %%tmm0\ntdpbf16ps %%tmm7, %%tmm4, %%tmm1\ntdpbf16ps %%tmm6, %%tmm5, "
        "%%tmm2\ntdpbf16ps %%tmm7, %%tmm5, %%tmm3\n" ::);
  // Puts the tiles back into their initial state, so the system need not go on saving their
  // contents for this thread.
  asm volatile("tilerelease" ::);
  // 4 x 16 x 16 x 32 = 32768 multiply-adds a round.
  return static_cast<double>(rounds) * 4 * 16 * 16 * 32;
}

// Same tiles and pairing as amxBf16, with signed byte products, four to a 32-bit sum instead of
// two.
double amxInt8(long rounds) {
  const TileConfig config = eightTiles();
  asm volatile("ldtilecfg %0\n" QUINDLE_AMX_ZERO ::"m"(config));
  for (long r = 0; r < rounds; ++r)
    asm volatile(
        "tdpbssd %%tmm6, %%tmm4, %%tmm0\ntdpbssd %%tmm7, %%tmm4, %%tmm1\ntdpbssd %%tmm6, %%tmm5, %%tmm2\ntdpbssd "
        "%%tmm7, %%tmm5, %%tmm3\n" ::);
  asm volatile("tilerelease" ::);
  // 65536 multiply-adds a round, twice the bf16 count, as a 64-byte row holds twice as many bytes
  // as bf16 values.
  return static_cast<double>(rounds) * 4 * 16 * 16 * 64;
}

// Why AMX cannot be measured here; empty when it can. The system hands out the tile state only to a
// process that asks (as the products' library does).
const char* amxUnavailable() {
  constexpr long kArchReqXcompPerm = 0x1023, kXfeatureXtileData = 18;
  // The processor and the cap are asked first, so the system is not asked for the tile state when
  // AMX would go unused.
  if (!x86::processorHasAmx()) return "this processor has no AMX";
  if (!isaAllowed(IsaLevel::unlimited)) return "the cap keeps the road below AMX";
  // Static, so the process makes the request once and remembers the answer, a refusal included.
  // The cap above is asked again on every call.
  static const bool granted = ::syscall(SYS_arch_prctl, kArchReqXcompPerm, kXfeatureXtileData) == 0;
  if (!granted) return "the system did not grant the AMX tile state";
  return "";
}

// Asks for the same four features the AVX-512 target attributes name. VNNI and bf16 are left to
// the caller, as not every AVX-512 processor has them.
bool avx512Here() {
  return isaAllowed(IsaLevel::avx512) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

// Either a loop to run, or a null `run` with the reason in `unavailableBecause`. The strings are
// literals, so the pointers stay valid after the Loop is gone.
struct Loop {
  const char* isa;
  // Takes the number of rounds and returns the multiply-adds they amount to.
  double (*run)(long);
  const char* unavailableBecause = "";
};

// Tries the widest form first and falls through to narrower ones, so the order of the tests is the
// order of preference.
Loop loopFor(PeakProduct product) {
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  switch (product) {
    case PeakProduct::fp32:
      if (avx512Here()) return {"avx512-fma", fp32Avx512};
      if (avx2) return {"avx2-fma", fp32Avx2};
      break;
    case PeakProduct::int8:
      // An AVX-512 processor without VNNI goes on to the 256-bit forms below: AVX-VNNI if present,
      // otherwise the three-instruction sequence.
      if (avx512Here() && __builtin_cpu_supports("avx512vnni")) return {"avx512-vnni", int8Avx512};
      if (x86::avxVnniSupported()) return {"avx2-vnni", int8AvxVnni};
      if (avx2) return {"avx2-maddubs", int8Avx2};
      break;
    case PeakProduct::bf16:
      // bf16 has no narrower loop to fall back to, so it reports its own reason instead of the
      // general one at the end.
      if (avx512Here() && __builtin_cpu_supports("avx512bf16")) return {"avx512-bf16", bf16Avx512};
      return {"unavailable", nullptr, "no AVX-512 bf16 under this cap and processor"};
    case PeakProduct::amxBf16:
    case PeakProduct::amxInt8:
      // An empty reason means the tiles can be used; the request for the tile state has then been
      // granted.
      if (const char* why = amxUnavailable(); *why != '\0') return {"unavailable", nullptr, why};
      return product == PeakProduct::amxBf16 ? Loop{"amx-bf16", amxBf16} : Loop{"amx-int8", amxInt8};
  }
  // Reached from fp32 and int8 when none of their forms fits.
  return {"unavailable", nullptr, "no such products under this cap and processor"};
}

}  // namespace

// Runs on the calling thread for about `seconds`. The body comes before the test, so even zero
// seconds yield one slice, and the last slice may overrun the limit.
Peak measurePeak(PeakProduct product, double seconds) {
  const Loop loop = loopFor(product);
  Peak peak{loop.isa, 0.0, loop.unavailableBecause};
  // The rate stays 0 and the Peak carries the reason, so a caller can tell an unavailable product
  // from a slow one.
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
    // For fp32 on AVX2 a slice is 32 x 1572864 = 50331648 multiply-adds; done in 1 ms, that is
    // about 50.3 billion per second.
    peak.multiplyAddsPerSecond = std::max(peak.multiplyAddsPerSecond, done / slice);
  } while (std::chrono::duration<double>(Clock::now() - start).count() < seconds);
  return peak;
}

// Swaps in the AMX product when the library reports tiles for that weight type, so the ceiling
// belongs to the instructions really used. Anything else, fp32 included, comes back unchanged. The
// names are C strings, so they are compared by content.
PeakProduct manyRowPeak(PeakProduct product) {
  if (product == PeakProduct::bf16 && std::strcmp(packedProductsIsa(), "amx-bf16") == 0) return PeakProduct::amxBf16;
  if (product == PeakProduct::int8 && std::strcmp(int8ProductsIsa(), "amx-int8") == 0) return PeakProduct::amxInt8;
  return product;
}

}  // namespace quindle::platform::ml::kernels

#pragma GCC diagnostic pop
