// Keeps the first sampled token from being a blank or the end of text.
#pragma once

#include "engine/Core/Text/LogitsFiltering.h"
#include "engine/Core/Tokenizer/SpecialTokens.h"

namespace quindle::engine {

class SuppressBlankFilter final : public LogitsFiltering {
 public:
  SuppressBlankFilter(SpecialTokens specialTokens, int sampleBegin);
  platform::ml::MultiArray filterLogits(platform::ml::MultiArray logits, std::span<const int> tokens) const override;

  const SpecialTokens specialTokens;
  const int sampleBegin;
  const std::vector<LogitsIndex> suppressTokenIndexes;
};

}  // namespace quindle::engine
