// Sizes of data compressed with DEFLATE, for measures of how repetitive a text is. Reentrant.
#pragma once

#include <cstddef>
#include <span>

namespace quindle::platform::compression {

// The size of `data` compressed as a raw DEFLATE stream (no zlib header or checksum) at `level` (0–9).
// Throws std::runtime_error naming the step when the compressor fails.
[[nodiscard]] std::size_t deflatedSize(std::span<const unsigned char> data, int level);

}  // namespace quindle::platform::compression
