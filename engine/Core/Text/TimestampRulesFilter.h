// The timestamp rules: never "no timestamps" once sampling has begun; the window opens with a timestamp
// (no later than the initial limit when one is set); timestamps come in pairs and never run backwards;
// and a timestamp must come next when the timestamp tokens together are more probable than the best
// single text token.
#pragma once

#include <cstddef>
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
  // Steps of 0.02 s above "<|0.00|>" that the window's first timestamp may lie at most.
  const std::optional<int> maxInitialTimestampIndex;
  const bool isModelMultilingual;

 private:
  // Masks what the pairing, ordering and opening rules forbid after `tokens`, sampling from `begin` on.
  void applyPairingAndOrder(platform::ml::MultiArray& logits, std::span<const int> tokens, std::size_t begin) const;
};

}  // namespace quindle::engine
