// The timestamp rule: never "no timestamps" once sampling has begun, and a timestamp must come next
// when the timestamp tokens together are more probable than the best single text token.
#pragma once

#include <optional>

#include "engine/Core/Text/LogitsFiltering.h"
#include "engine/Core/Tokenizer/SpecialTokens.h"

namespace quindle::engine {

class TimestampRulesFilter final : public LogitsFiltering {
 public:
  TimestampRulesFilter(SpecialTokens specialTokens, int sampleBegin, std::optional<int> maxInitialTimestampIndex,
                       bool isModelMultilingual);
  platform::ml::MultiArray filterLogits(platform::ml::MultiArray logits, std::span<const int> tokens) const override;

  // Whether the log-sum-exp of the timestamp log-probabilities exceeds the best text log-probability,
  // computed in half precision as the model's output is.
  [[nodiscard]] bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::ml::MultiArray& logits) const;

  const SpecialTokens specialTokens;
  const int sampleBegin;
  const std::optional<int> maxInitialTimestampIndex;  // kept, not applied
  const bool isModelMultilingual;
};

}  // namespace quindle::engine
