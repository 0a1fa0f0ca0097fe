#pragma once
// The key and value cache updates and alignment weights one decoder or prefill prediction returns.
// The arrays are references: copying the record shares them.
#include <optional>

#include "platform/ml/MultiArray.h"

namespace quindle::engine {

struct DecodingCache {
  std::optional<platform::ml::MultiArray> keyCache;
  std::optional<platform::ml::MultiArray> valueCache;
  std::optional<platform::ml::MultiArray> alignmentWeights;
};

}  // namespace quindle::engine
