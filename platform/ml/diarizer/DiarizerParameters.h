#pragma once
// The hyper-parameters of the diarizer's networks as a description's "parameters" object names them,
// the feature lists each network has, and the check that a description asks for what the network
// computes. Errors name the parameter or feature and the bad value.
#include <string>
#include <vector>

#include "platform/ml/ModelDescription.h"

namespace quindle::platform::ml::diarizer {

inline constexpr int kMaxBatch = 32;

struct SegmentationParameters {
  int sampleRate = 16000;
  int windowSamples = 160000;
  int sincFilters = 80;  // cosine and sine filters: half as many bands
  int sincKernel = 251;
  int sincStride = 10;
  double sincMinLowHz = 50.0;
  double sincMinBandHz = 50.0;
  std::vector<int> convChannels{60, 60};
  int convKernel = 5;
  int pool = 3;
  int lstmHidden = 128;
  int lstmLayers = 4;
  std::vector<int> linear{128, 128};
  int classes = 7;
  int maxBatch = kMaxBatch;

  /// Frames a window gives: 589 for the standard sizes.
  [[nodiscard]] int frames() const;
  [[nodiscard]] std::string toJson() const;
  [[nodiscard]] static SegmentationParameters parse(const std::string& json);
};

struct FbankParameters {
  int sampleRate = 16000;
  int windowSamples = 160000;
  int melBins = 80;
  int frameLength = 400;  // 25 ms
  int frameShift = 160;   // 10 ms
  int fftSize = 512;
  double lowHz = 20.0;
  double preemphasis = 0.97;
  double waveformScale = 32768.0;
  int maxBatch = kMaxBatch;

  /// Frames a window gives: 998 for the standard sizes.
  [[nodiscard]] int frames() const;
  [[nodiscard]] std::string toJson() const;
  [[nodiscard]] static FbankParameters parse(const std::string& json);
};

struct EmbeddingParameters {
  int melBins = 80;
  int frames = 998;
  int channels = 32;  // of the first stage; each later stage doubles it
  std::vector<int> blocks{3, 4, 6, 3};
  int embeddingDim = 256;
  int weightFrames = 589;
  int maxBatch = kMaxBatch;
  /// The deeper convolutions as bf16 products (fp32 sums): about twice as fast, embeddings within a few
  /// 1e-3 of the fp32 ones. "bf16_products", optional (true when absent).
  bool bf16Products = true;

  /// Frequency rows and frames after the last stage, and the pooled statistics' length.
  [[nodiscard]] int outputRows() const;
  [[nodiscard]] int outputFrames() const;
  [[nodiscard]] int statsDim() const;
  [[nodiscard]] std::string toJson() const;
  [[nodiscard]] static EmbeddingParameters parse(const std::string& json);
};

struct PldaParameters {
  int embeddingDim = 256;
  int ldaDim = 128;
  int maxBatch = kMaxBatch;

  [[nodiscard]] std::string toJson() const;
  [[nodiscard]] static PldaParameters parse(const std::string& json);
};

/// A batch-flexible feature: default shape `shape` (batch 1 first), batch range 1 … maxBatch.
[[nodiscard]] FeatureDescription batchFeature(std::string name, std::vector<int> shape, int maxBatch);

/// The descriptions the generator writes: the network's features, its parameters, and weights in
/// "model.safetensors" beside the description (none for the filter bank).
[[nodiscard]] ModelDescription segmentationDescription(const SegmentationParameters& p);
[[nodiscard]] ModelDescription fbankDescription(const FbankParameters& p);
[[nodiscard]] ModelDescription embeddingDescription(const EmbeddingParameters& p);
[[nodiscard]] ModelDescription pldaDescription(const PldaParameters& p);

/// Checks that the description has each wanted feature with its element type, that every shape it
/// allows has the network's sizes past the batch dimension, and that its batches lie in 1 … maxBatch.
/// Throws ModelError naming `architecture` and the feature.
void checkFeatures(const std::string& architecture, const ModelDescription& description,
                   const std::vector<FeatureDescription>& inputs, const std::vector<FeatureDescription>& outputs);

}  // namespace quindle::platform::ml::diarizer
