#pragma once
// A pass that reads every byte of a buffer once, as fast as memory delivers, and folds it into a checksum
// the compiler cannot drop: the yardstick the benchmarks set the weight-stream passes against. The
// checksum: for each whole 128-byte block, the sum of the 32 bytes x[j] ^ x[j+32] ^ x[j+64] ^ x[j+96];
// then the sum of the bytes of the tail.
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels {

[[nodiscard]] std::uint64_t streamSum(const unsigned char* p, std::size_t n);

namespace plain {
[[nodiscard]] std::uint64_t streamSum(const unsigned char* p, std::size_t n);
}  // namespace plain

}  // namespace quindle::platform::ml::kernels
