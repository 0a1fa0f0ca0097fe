/*
 * Adds up the stage durations of a run and derives shares and the slowest stage from them. The
 * constructor computes both totals once, while fromJson() fills every field, totals included, from
 * the input. stagesOf() supplies the names and order that stagePercentages() and bottleneckStage()
 * share.
 */
#include "diarization/Core/PipelineTimings.h"
#include "platform/foundation/json/Json.h"

#include <array>
#include <utility>

namespace quindle::diarization {
namespace {

namespace json = platform::json;

using Stage = std::pair<const char*, double>;

// The order decides ties in bottleneckStage(), and the names are the keys of stagePercentages(),
// so changing either changes what callers see.
std::array<Stage, 6> stagesOf(const PipelineTimings& t) {
  return {{{"Model Compilation", t.modelCompilationSeconds()},
           {"Audio Loading", t.audioLoadingSeconds()},
           {"Segmentation", t.segmentationSeconds()},
           {"Embedding Extraction", t.embeddingExtractionSeconds()},
           {"Speaker Clustering", t.speakerClusteringSeconds()},
           {"Post Processing", t.postProcessingSeconds()}}};
}

}  // namespace

// The parentheses spell out left-to-right addition; floating-point sums can differ in the last
// digits when regrouped. Stages of 2, 1, 3, 4, 1 and 1 seconds give 3 + 4 + 1 = 8 for inference
// and 12 overall.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds_(modelCompilationSeconds),
      audioLoadingSeconds_(audioLoadingSeconds),
      segmentationSeconds_(segmentationSeconds),
      embeddingExtractionSeconds_(embeddingExtractionSeconds),
      speakerClusteringSeconds_(speakerClusteringSeconds),
      postProcessingSeconds_(postProcessingSeconds),
      totalInferenceSeconds_((segmentationSeconds + embeddingExtractionSeconds) + speakerClusteringSeconds),
      totalProcessingSeconds_(
          ((((modelCompilationSeconds + audioLoadingSeconds) + segmentationSeconds) + embeddingExtractionSeconds) +
           speakerClusteringSeconds) +
          postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> out;
  // Written as a negation so that a NaN total also returns the empty map; a test for <= 0 would
  // let it through to the division.
  if (!(totalProcessingSeconds_ > 0)) return out;
  // With 3 seconds of segmentation in a total of 12, the entry is 25.
  for (const auto& [name, seconds] : stagesOf(*this)) out[name] = seconds / totalProcessingSeconds_ * 100;
  return out;
}

std::string PipelineTimings::bottleneckStage() const {
  const auto stages = stagesOf(*this);
  Stage best = stages[0];
  for (const Stage& stage : stages) {
    // Strictly less, so an equal later stage does not replace the earlier one: 2, 1, 3, 4, 1, 1
    // yields "Embedding Extraction", and all zeros yield "Model Compilation". A NaN in the first
    // stage stays, as comparisons with NaN are false.
    if (best.second < stage.second) best = stage;
  }
  return best.first;
}

json::Value toJson(const PipelineTimings& value) {
  json::Writer out;
  out.set("modelCompilationSeconds", value.modelCompilationSeconds_);
  out.set("audioLoadingSeconds", value.audioLoadingSeconds_);
  out.set("segmentationSeconds", value.segmentationSeconds_);
  out.set("embeddingExtractionSeconds", value.embeddingExtractionSeconds_);
  out.set("speakerClusteringSeconds", value.speakerClusteringSeconds_);
  out.set("postProcessingSeconds", value.postProcessingSeconds_);
  out.set("totalInferenceSeconds", value.totalInferenceSeconds_);
  out.set("totalProcessingSeconds", value.totalProcessingSeconds_);
  return std::move(out).take();
}

void fromJson(const json::Node& node, PipelineTimings& value) {
  const json::Reader in = node.object();
  value.modelCompilationSeconds_ = in.required<double>("modelCompilationSeconds");
  value.audioLoadingSeconds_ = in.required<double>("audioLoadingSeconds");
  value.segmentationSeconds_ = in.required<double>("segmentationSeconds");
  value.embeddingExtractionSeconds_ = in.required<double>("embeddingExtractionSeconds");
  value.speakerClusteringSeconds_ = in.required<double>("speakerClusteringSeconds");
  value.postProcessingSeconds_ = in.required<double>("postProcessingSeconds");
  // Taken as stored and not checked against the stages. stagePercentages() divides by the stored
  // total, so 3 seconds of segmentation with a stored total of 24 show as 12.5 even if the stages
  // add up to 12.
  value.totalInferenceSeconds_ = in.required<double>("totalInferenceSeconds");
  value.totalProcessingSeconds_ = in.required<double>("totalProcessingSeconds");
}

}  // namespace quindle::diarization
