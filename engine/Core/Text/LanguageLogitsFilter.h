// Leaves only the language tokens selectable, for language detection.
#pragma once

#include <set>

#include "engine/Core/Text/LogitsFiltering.h"

namespace quindle::engine {

class LanguageLogitsFilter final : public LogitsFiltering {
 public:
  LanguageLogitsFilter(std::set<int> allLanguageTokens, int logitsDim, int sampleBegin);
  platform::ml::MultiArray filterLogits(platform::ml::MultiArray logits, std::span<const int> tokens) const override;

  const std::set<int> allLanguageTokens;
  const int logitsDim;
  const int sampleBegin;
  const std::vector<LogitsIndex> nonLanguageTokenIndexes;
};

}  // namespace quindle::engine
