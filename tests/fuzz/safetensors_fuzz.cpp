// Arbitrary bytes as a safetensors file: every outcome is a parsed file or a ModelError.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle::platform::ml;
  // Copied into 8-aligned memory, as a mapped file would be.
  std::vector<std::uint64_t> aligned((size + 7) / 8 + 1);
  if (size > 0) std::memcpy(aligned.data(), data, size);
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(aligned.data()), size);
  try {
    const auto file = Safetensors::parse(bytes, "fuzz");
    for (const auto& [name, t] : file.tensors()) {
      // Every view must lie inside the bytes it was parsed from.
      if (t.data < bytes.data() || t.data + t.byteCount > bytes.data() + bytes.size()) __builtin_trap();
      volatile std::byte sink{};
      if (t.byteCount > 0) sink = t.data[t.byteCount - 1];
      (void)sink;
    }
  } catch (const ModelError&) {
  }
  return 0;
}
