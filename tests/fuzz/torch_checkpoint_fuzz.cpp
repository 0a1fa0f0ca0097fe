// Arbitrary bytes as a PyTorch checkpoint (zip, pickle, storages): every outcome is a checkpoint whose
// tensors hold exactly their shapes' element counts, or a ModelError.
#include <cstddef>
#include <cstdint>

#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/TorchCheckpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle::platform::ml;
  using namespace quindle::platform::ml::checkpoint;
  try {
    const auto c = TorchCheckpoint::fromBytes({reinterpret_cast<const std::byte*>(data), size}, "fuzz");
    for (const auto& [name, t] : c.stateDict()) {
      std::size_t count = 1;
      for (std::int64_t d : t.shape) count *= static_cast<std::size_t>(d);
      if (count != (t.type == StorageType::float32 ? t.floats.size() : t.ints.size())) __builtin_trap();
    }
  } catch (const ModelError&) {
  }
  return 0;
}
