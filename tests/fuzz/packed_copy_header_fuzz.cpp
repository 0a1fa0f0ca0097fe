// Arbitrary bytes as the start of a stored copy of packed weights: every outcome is a header or an error,
// and a header read is exactly the bytes it is written as.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ml/PackedCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle::platform::ml;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  std::string error;
  const auto parsed = parsePackedCopyHeader(bytes, error);
  if (!parsed) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const std::string again = encodePackedCopyHeader(parsed->header);
  if (parsed->bytes > size || again.size() != parsed->bytes || std::memcmp(again.data(), data, again.size()) != 0)
    __builtin_trap();
  return 0;
}
