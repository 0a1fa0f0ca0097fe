/*
 * Rewrites the cache position and both masks in place before a decoding try.
 */
#include "engine/Core/Decoding/DecodingInputs.h"

#include <algorithm>

namespace quindle::engine {

void DecodingInputs::reset(int prefilledCacheSize, int maxTokenContext) {
  const int p = prefilledCacheSize;
  const int n = std::max(maxTokenContext, 0);
  cacheLength.setValue(0, p - 1);
  for (int i = 0; i < n; ++i) decoderKeyPaddingMask.setValue(i, i < p ? 0.0 : -10000.0);
  // With p = 3 and n = 5 this is 2; with p = 0 it is -1, which matches no index, so the mask stays
  // all zero.
  const int written = std::min(p, n) - 1;
  for (int i = 0; i < n; ++i) kvCacheUpdateMask.setValue(i, i == written ? 1.0 : 0.0);
}

}  // namespace quindle::engine
