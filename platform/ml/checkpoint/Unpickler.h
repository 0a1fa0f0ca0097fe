#pragma once
// A safe reader of pickle protocol 2 as torch.save writes it: the opcodes such a file uses (and the few
// other writers of the same structure produce), and a fixed allow-list of classes and functions, each
// given its meaning here without running anything. Any other global, an unknown opcode, a truncated
// stream or a pickle that grows past fixed bounds (nodes, stack, marks, memo) is a ModelError naming
// `source`, the offset and the item.
#include <cstddef>
#include <span>
#include <string>

#include "platform/ml/checkpoint/Pickle.h"

namespace quindle::platform::ml::checkpoint {

struct PickleLimits {
  std::size_t maxNodes = std::size_t{1} << 20;
  std::size_t maxStack = std::size_t{1} << 16;
  std::size_t maxMarks = std::size_t{1} << 12;
  std::size_t maxMemo = std::size_t{1} << 20;
};

class Unpickler {
 public:
  [[nodiscard]] static PickleData read(std::span<const std::byte> bytes, const std::string& source,
                                       const PickleLimits& limits = {});
};

/// The globals a checkpoint may name, as "module.name".
[[nodiscard]] bool isAllowedGlobal(std::string_view name);

}  // namespace quindle::platform::ml::checkpoint
