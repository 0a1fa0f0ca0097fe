#pragma once
// The stream checksum (StreamSum.h) 32 bytes at a time, for processors with AVX2.
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

[[nodiscard]] std::uint64_t streamSumAvx2(const unsigned char* p, std::size_t n);

}  // namespace quindle::platform::ml::kernels::x86
