// Arbitrary bytes as a NumPy archive: every outcome is arrays whose values fill their shapes, or a
// ModelError.
#include <cstddef>
#include <cstdint>

#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/Npz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle::platform::ml;
  using namespace quindle::platform::ml::checkpoint;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  try {
    const Npz npz = Npz::fromBytes(bytes, "fuzz");
    for (const auto& [name, a] : npz.arrays()) {
      std::size_t count = 1;
      for (std::int64_t d : a.shape) count *= static_cast<std::size_t>(d);
      if (count != a.values.size()) __builtin_trap();
    }
  } catch (const ModelError&) {
  }
  // The same bytes as one bare .npy file.
  try {
    (void)Npz::parseNpy(bytes, "fuzz.npy");
  } catch (const ModelError&) {
  }
  return 0;
}
