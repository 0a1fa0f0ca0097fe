#pragma once
// The instruction sets the kernels may use. By default everything the processor offers, AMX included;
// QUINDLE_MAX_ISA ("avx2", "avx2-vnni" or "avx512", read once per process) holds them at most to that
// level, so that tests and benchmarks take the road of a processor without the higher sets on a machine
// that has them ("avx512" is the road of an AVX-512 processor without AMX). The cap covers our own kernel
// dispatch and oneDNN's products alike; each kernel still checks that the processor has what it needs, so
// a cap above what the processor has runs the best road below it, which the process says once on
// standard error. Safe from any thread.
#include <span>
#include <string>

namespace quindle::platform::ml::kernels {

/// Instruction-set levels, lowest first. Every level implies the ones below it.
enum class IsaLevel {
  avx2,      // AVX2, FMA and F16C
  avx2Vnni,  // and the 256-bit integer products (AVX-VNNI)
  avx512,    // and AVX-512 with its VNNI and bf16 extensions, but not AMX
  unlimited  // whatever the processor has
};

/// The name QUINDLE_MAX_ISA gives a level ("avx2", "avx2-vnni", "avx512"; "unlimited" for no cap).
[[nodiscard]] const char* isaLevelName(IsaLevel level);

/// A QUINDLE_MAX_ISA value: a level, or an error naming the value and the levels it may take.
struct IsaCap {
  IsaLevel level = IsaLevel::unlimited;
  std::string error;  // empty when the value was read
};

/// Reads a QUINDLE_MAX_ISA value; null or empty means no cap.
[[nodiscard]] IsaCap parseIsaCap(const char* value);

/// The process's cap, read from the environment on first use; a cap the processor cannot honour is said
/// then, once (unhonouredCapNotice).
[[nodiscard]] const IsaCap& isaCap();

/// What the process says of a cap (`cap`) that asks for more than the processor has (`has`: the capped
/// levels it has in full): the cap, what the processor lacks and the road taken instead, the highest level
/// below the cap it has in full (each kernel still takes what it finds beyond). Empty when the processor
/// has the cap's level.
[[nodiscard]] std::string unhonouredCapNotice(IsaLevel cap, std::span<const IsaLevel> has);

/// The process's own notice of its cap (empty when this processor has everything the cap asks for, and
/// without a cap): a test of a capped road skips with it where the road cannot be taken.
[[nodiscard]] const std::string& capNotice();

/// Whether the cap lets a kernel of `level` run (whether the processor can is the kernel's own check).
[[nodiscard]] bool isaAllowed(IsaLevel level);

/// Whether the kernels run on AVX-512: the processor has it and the cap allows it.
[[nodiscard]] bool avx512InUse();

/// Throws ModelError when QUINDLE_MAX_ISA holds a value that is not a level: a model must not load on a
/// road other than the one asked for.
void checkIsaCap();

/// One line naming the cap and the kernels each product runs on under it, for benchmark reports.
[[nodiscard]] std::string instructionSetsInUse();

}  // namespace quindle::platform::ml::kernels
