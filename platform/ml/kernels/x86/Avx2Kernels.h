#pragma once
// Kernels for processors with AVX2, FMA and F16C: 16-bit weights widened eight at a time in registers
// for the one-token products of the decoder, and widened per tile for OpenBLAS for the many-row
// products of the encoder.
#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels::x86 {

[[nodiscard]] const KernelSet& avx2Kernels();

/// How a many-row product's output columns are cut into blocks, each one BLAS product on one thread.
struct ColumnBlocks {
  int width = 0;  // a multiple of 8; the last block may be narrower
  int count = 0;
};
/// As few blocks as the widest allows, their count a multiple of `threads` so that no thread is left
/// with one block more than the others at the end, and of nearly equal widths.
[[nodiscard]] ColumnBlocks columnBlocks(int outputs, int threads);

}  // namespace quindle::platform::ml::kernels::x86
