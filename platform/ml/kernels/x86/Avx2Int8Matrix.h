#pragma once
// The encoder's many-row 8-bit products for processors with AVX2 but no AVX-VNNI, in exact 32-bit integer
// sums. oneDNN's products there sum byte products in saturating 16-bit pairs of unsigned rows (x + 128) and
// are plainly wrong at full 8-bit range; here both operands are widened to 16 bits and `vpmaddwd` sums
// their pairs into 32-bit lanes, which cannot saturate. That takes as many multiplies per byte product as
// `vpmaddubsw` and `vpmaddwd` together, without the sign and magnitude instructions two signed operands
// need there (which share the multiplies' pipes). The weight is laid out once at load in blocks of 16
// outputs, four depths of each output side by side in one 32-bit lane (the layout the AVX-VNNI kernel
// reads too), and widened a block and a pass of depth at a time while the products run; the rows are
// widened once per call. The plain twin is an integer loop (the tests' own).
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

/// Rows the kernel sums at once: a call's rows are best a multiple of it.
constexpr int kMatrixRows = 6;

/// Bytes the laid-out weight of `outputs` × `inputs` takes (outputs padded to 16, inputs to 4, with zeros).
[[nodiscard]] std::size_t matrixWeightBytes(int outputs, int inputs);

/// Lays out w [outputs, inputs] (row-major, values in [-127, 127]) into `packed` (matrixWeightBytes long).
void packMatrixWeight(const std::int8_t* w, int outputs, int inputs, std::int8_t* packed);

/// sums[i · outputs + n] = Σ_k x[i · inputs + k] · w[n, k] for rows i < m and n < outputs, from a weight laid
/// out by packMatrixWeight. Any 8-bit x. On the calling thread; needs AVX2 (avx2Int8Supported()).
void matrixProducts(const std::int8_t* x, int m, int inputs, const std::int8_t* packed, int outputs,
                    std::int32_t* sums);

}  // namespace quindle::platform::ml::kernels::x86
