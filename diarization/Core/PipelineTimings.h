#pragma once
// The stage durations of one diarization run, in seconds, with the two totals the constructor
// adds up, each stage's share of the whole and the slowest stage. Fixed after construction.
// JSON coding writes every field, totals included; decoding keeps the stored totals as they are.
#include <map>
#include <string>

#include "platform/foundation/json/JsonFwd.h"

namespace quindle::diarization {

class PipelineTimings {
 public:
  PipelineTimings() = default;
  PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                  double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

  [[nodiscard]] double modelCompilationSeconds() const noexcept { return modelCompilationSeconds_; }
  [[nodiscard]] double audioLoadingSeconds() const noexcept { return audioLoadingSeconds_; }
  [[nodiscard]] double segmentationSeconds() const noexcept { return segmentationSeconds_; }
  [[nodiscard]] double embeddingExtractionSeconds() const noexcept { return embeddingExtractionSeconds_; }
  [[nodiscard]] double speakerClusteringSeconds() const noexcept { return speakerClusteringSeconds_; }
  [[nodiscard]] double postProcessingSeconds() const noexcept { return postProcessingSeconds_; }
  // segmentation + embedding extraction + clustering
  [[nodiscard]] double totalInferenceSeconds() const noexcept { return totalInferenceSeconds_; }
  // all six stages
  [[nodiscard]] double totalProcessingSeconds() const noexcept { return totalProcessingSeconds_; }

  // Stage name → percentage of the total; empty unless the total is above 0.
  [[nodiscard]] std::map<std::string, double> stagePercentages() const;
  // The name of the slowest stage; ties and NaN keep the earlier stage.
  [[nodiscard]] std::string bottleneckStage() const;

  friend platform::json::Value toJson(const PipelineTimings& value);
  friend void fromJson(const platform::json::Node& node, PipelineTimings& value);

 private:
  double modelCompilationSeconds_ = 0;
  double audioLoadingSeconds_ = 0;
  double segmentationSeconds_ = 0;
  double embeddingExtractionSeconds_ = 0;
  double speakerClusteringSeconds_ = 0;
  double postProcessingSeconds_ = 0;
  double totalInferenceSeconds_ = 0;
  double totalProcessingSeconds_ = 0;
};

}  // namespace quindle::diarization
