// Masks a fixed list of tokens at every step.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Core/Text/LogitsFiltering.h"

namespace quindle::engine {

class SuppressTokensFilter final : public LogitsFiltering {
 public:
  explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);
  platform::ml::MultiArray filterLogits(platform::ml::MultiArray logits, std::span<const int> tokens) const override;

  const std::vector<std::int64_t> suppressTokens;
  const std::vector<LogitsIndex> suppressTokenIndexes;
};

}  // namespace quindle::engine
