#pragma once
// Factories of the speaker diarizer's four networks: the powerset segmentation network over 10 s windows,
// the 80-bin filter bank, the ResNet34 speaker embedding with weighted statistics pooling, and the
// x-vector transform with its PLDA projection. Each takes a batch of 1 to its description's limit in
// one prediction and reads its inputs through their strides.
#include <memory>

#include "platform/ml/Model.h"

namespace quindle::platform::ml::diarizer {

inline constexpr const char* kSegmentationArchitecture = "diarizer-segmentation";
inline constexpr const char* kFbankArchitecture = "diarizer-fbank";
inline constexpr const char* kEmbeddingArchitecture = "diarizer-embedding";
inline constexpr const char* kPldaArchitecture = "diarizer-plda";

[[nodiscard]] std::shared_ptr<Model> makeSegmentationModel(ModelDescription description,
                                                           const ModelConfiguration& config);
[[nodiscard]] std::shared_ptr<Model> makeFbankModel(ModelDescription description, const ModelConfiguration& config);
[[nodiscard]] std::shared_ptr<Model> makeEmbeddingModel(ModelDescription description, const ModelConfiguration& config);
[[nodiscard]] std::shared_ptr<Model> makePldaModel(ModelDescription description, const ModelConfiguration& config);

}  // namespace quindle::platform::ml::diarizer
