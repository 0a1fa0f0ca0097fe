#pragma once
// Everything the encoder reads from its weights file, in the form its products take. Read-only once
// built, so models loaded from the same file share one set.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ml/whisper/WhisperParameters.h"
#include "platform/ml/whisper/WhisperWeights.h"

namespace quindle::platform::ml::whisper {

// One layer's query, key and value weights as one [3d, d] matrix, rows in that order, so that one product
// makes a frame's queries, keys and values side by side. The key projection has no bias: zeros there.
struct QkvProjection {
  Linear qkv;
  // The three matrices' stored values one after the other (with their 8-bit scales), for the products
  // that read the stored form each time; emptied once a packed copy holds the weight.
  std::vector<std::byte> values;
  std::vector<float> scales;
};

struct EncoderWeights {
  std::shared_ptr<const Safetensors> file;
  std::shared_ptr<const WeightStore> store;
  Linear conv1, conv2;
  kernels::WeightMatrix positions;
  std::vector<EncoderLayer> layers;
  std::vector<QkvProjection> qkv;  // per layer; the layers' own q, k and v are not read
  Norm finalNorm;
  bool int8Products = false;  // every matrix prepared for int8 products
};

// `folder`: the compiled model's, where the packed weights are stored for the next load (empty: nowhere).
[[nodiscard]] std::shared_ptr<const EncoderWeights> loadEncoderWeights(const WeightsLocation& where,
                                                                       const WhisperParameters& p,
                                                                       bool referenceKernels,
                                                                       const std::filesystem::path& folder);

}  // namespace quindle::platform::ml::whisper
