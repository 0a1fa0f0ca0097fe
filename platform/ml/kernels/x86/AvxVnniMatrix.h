#pragma once
// The encoder's many-row 8-bit products with AVX-VNNI (`vpdpbusd` on 256-bit registers), in exact 32-bit
// integer sums. `vpdpbusd` multiplies unsigned bytes by signed ones, so the rows go in as x + 128 (their top
// bit flipped) and 128 · Σ_k w[n, k], the weight's column sums, comes off every sum. The weight is the one
// packMatrixWeight (Avx2Int8Matrix.h) lays out: blocks of 16 outputs, four depths of each output side by
// side in one 32-bit lane, which is the interleave `vpdpbusd` reads. The plain twin is an integer loop (the
// tests' own).
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

/// Rows the kernel sums at once: a call's rows are best a multiple of it.
constexpr int kMatrixVnniRows = 6;

/// The sums the unsigned rows put on each output, to be taken off: offsets[n] = 128 · Σ_k w[n, k] for w
/// [outputs, inputs] row-major.
void matrixRowOffsets(const std::int8_t* w, int outputs, int inputs, std::int32_t* offsets);

/// sums[i · outputs + n] = Σ_k x[i · inputs + k] · w[n, k] for rows i < m and n < outputs, from a weight laid
/// out by packMatrixWeight and its offsets (matrixRowOffsets). Any 8-bit x. On the calling thread; needs
/// AVX-VNNI (avxVnniSupported()).
void matrixProductsVnni(const std::int8_t* x, int m, int inputs, const std::int8_t* packed, const std::int32_t* offsets,
                        int outputs, std::int32_t* sums);

}  // namespace quindle::platform::ml::kernels::x86
