#pragma once
// The decoder's working tensors for one transcription run. The arrays are references: a copy of the
// record shares them, so a reset through one copy is seen through all. Not locked; one decoding task
// owns a run's inputs at a time.
#include <vector>

#include "platform/ml/MultiArray.h"

namespace quindle::engine {

struct DecodingInputs {
  std::vector<int> initialPrompt;
  platform::ml::MultiArray inputIds;
  platform::ml::MultiArray cacheLength;  // one element: the current write position in the cache
  platform::ml::MultiArray keyCache;
  platform::ml::MultiArray valueCache;
  platform::ml::MultiArray alignmentWeights;
  platform::ml::MultiArray kvCacheUpdateMask;      // 1 at the position written this step, 0 elsewhere
  platform::ml::MultiArray decoderKeyPaddingMask;  // 0 where a key is valid, -10000 where not yet filled
  platform::ml::MultiArray prefillKeyCache;
  platform::ml::MultiArray prefillValueCache;

  /// Readies the inputs for a new decoding try with `prefilledCacheSize` (p) positions in the cache and a
  /// context of `maxTokenContext` (n) positions: cacheLength[0] = p − 1; padding mask 0 below p and −10000
  /// from p to n − 1; update mask 1 at min(p, n) − 1 only. The caches keep their contents; positions at or
  /// beyond n are not touched.
  void reset(int prefilledCacheSize, int maxTokenContext);
};

}  // namespace quindle::engine
