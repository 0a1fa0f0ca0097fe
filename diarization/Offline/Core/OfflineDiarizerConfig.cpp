/*
 * Supplies the offline diarizer's preset settings, checks a configuration and derives the window
 * and step lengths in samples from it. The constructors store whatever they are given; nothing is
 * checked until validate() is called, which throws at the first rule broken. The sample counts and
 * the final check in validate() start from the same product of duration and rate, so they judge
 * the same number. The speaker-count methods return changed copies and leave the original as it
 * was.
 */
#include "diarization/Offline/Core/OfflineDiarizerConfig.h"

#include <cmath>
#include <utility>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::diarization {
namespace {

using platform::text::describeNumber;

// 2^63: the first double that no longer fits a signed 64-bit count.
constexpr double kSampleCountLimit = 9223372036854775808.0;

// Computed in floating point so that a huge duration gives a large or infinite value that can
// still be tested, where an integer product would overflow.
double windowProduct(const OfflineDiarizerConfig::Segmentation& s) {
  return s.windowDurationSeconds * static_cast<double>(s.sampleRate);
}

// Truncation toward zero that never leaves the 64-bit range (NaN gives 0).
std::int64_t truncatedCount(double value) {
  // The order matters: NaN fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  // Equality counts as too large, because 2^63 is one more than INT64_MAX. Casting such a value
  // would be undefined, so it is clamped.
  if (value >= kSampleCountLimit) return INT64_MAX;
  if (value <= -kSampleCountLimit) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// Being marked as never returning, it lets the checks below read as plain guards: code after a
// failed test does not run.
[[noreturn]] void invalid(std::string text) { throw OfflineDiarizationError::invalidConfiguration(std::move(text)); }

}  // namespace

// These values give a window of 10 × 16000 = 160000 samples and a step of 0.2 × 160000 = 32000, so
// neighbouring windows share 80 percent of their samples. The equal onset and offset thresholds
// are the highest offset validate() accepts for this onset.
OfflineDiarizerConfig::Segmentation OfflineDiarizerConfig::Segmentation::community() {
  return {.windowDurationSeconds = 10.0,
          .sampleRate = 16000,
          .minDurationOn = 0.0,
          .minDurationOff = 0.0,
          .stepRatio = 0.2,
          .speechOnsetThreshold = 0.5f,
          .speechOffsetThreshold = 0.5f};
}

// The batch size of 32 is also the upper limit in validate(), so it can be lowered but not raised.
OfflineDiarizerConfig::Embedding OfflineDiarizerConfig::Embedding::community() {
  return {.batchSize = 32,
          .excludeOverlap = true,
          .minSegmentDurationSeconds = 1.0,
          .skipStrategy = EmbeddingSkipStrategy::none()};
}

// All three speaker counts start empty, which leaves the number of speakers open until
// withSpeakers sets it.
OfflineDiarizerConfig::Clustering OfflineDiarizerConfig::Clustering::community() {
  return {.threshold = 0.6,
          .warmStartFa = 0.07,
          .warmStartFb = 0.8,
          .minSpeakers = std::nullopt,
          .maxSpeakers = std::nullopt,
          .numSpeakers = std::nullopt,
          .constrainedAssignment = true};
}

OfflineDiarizerConfig::VBx OfflineDiarizerConfig::VBx::community() {
  return {.maxIterations = 20, .convergenceTolerance = 0.0001};
}

OfflineDiarizerConfig::PostProcessing OfflineDiarizerConfig::PostProcessing::community() {
  return {.minGapDurationSeconds = 0.1, .exclusiveSegments = true};
}

// The duration still needs a valid value here, since validate() tests it even when the feature is
// off.
OfflineDiarizerConfig::ZeroVoteReembed OfflineDiarizerConfig::ZeroVoteReembed::disabled() {
  return {.enabled = false, .minDurationSeconds = 0.4};
}

OfflineDiarizerConfig::Export OfflineDiarizerConfig::Export::none() { return {}; }

// Takes complete groups, so this is the constructor that can set speaker counts, re-embedding and
// the exposure of chunk embeddings directly.
OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export exportSettings, bool exposeChunkEmbeddings)
    : segmentation(segmentation),
      embedding(embedding),
      clustering(clustering),
      vbx(vbx),
      postProcessing(postProcessing),
      zeroVoteReembed(zeroVoteReembed),
      export_(std::move(exportSettings)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// Takes the common settings as a flat list and fixes the rest: speaker counts open, constrained
// assignment on, zero-vote re-embedding off and chunk embeddings not exposed. Many neighbouring
// parameters are doubles, so two swapped arguments compile without complaint.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             std::int64_t sampleRate, double segmentationStepRatio,
                                             std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                             double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                             float speechOffsetThreshold, double segmentationMinDurationOn,
                                             double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                             double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath)
    : segmentation{.windowDurationSeconds = windowDuration,
                   .sampleRate = sampleRate,
                   .minDurationOn = segmentationMinDurationOn,
                   .minDurationOff = segmentationMinDurationOff,
                   .stepRatio = segmentationStepRatio,
                   .speechOnsetThreshold = speechOnsetThreshold,
                   .speechOffsetThreshold = speechOffsetThreshold},
      embedding{.batchSize = embeddingBatchSize,
                .excludeOverlap = embeddingExcludeOverlap,
                .minSegmentDurationSeconds = minSegmentDuration,
                .skipStrategy = embeddingSkipStrategy},
      clustering{.threshold = clusteringThreshold,
                 .warmStartFa = Fa,
                 .warmStartFb = Fb,
                 .minSpeakers = std::nullopt,
                 .maxSpeakers = std::nullopt,
                 .numSpeakers = std::nullopt,
                 .constrainedAssignment = true},
      vbx{.maxIterations = maxVBxIterations, .convergenceTolerance = convergenceTolerance},
      postProcessing{.minGapDurationSeconds = minGapDuration, .exclusiveSegments = exclusiveSegments},
      zeroVoteReembed(ZeroVoteReembed::disabled()),
      export_{.embeddingsPath = std::move(embeddingExportPath)},
      exposeChunkEmbeddings(false) {}

OfflineDiarizerConfig OfflineDiarizerConfig::defaultConfig() {
  return {Segmentation::community(),   Embedding::community(),      Clustering::community(), VBx::community(),
          PostProcessing::community(), ZeroVoteReembed::disabled(), Export::none(),          false};
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const { return truncatedCount(windowProduct(segmentation)); }

// Works from the already truncated window length and returns at least 1, so that stepping through
// a recording moves forward. A window of 10 samples with a ratio of 0.05 gives 0.5, which
// truncates to 0 and is raised to 1.
std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
  const std::int64_t step = truncatedCount(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
  return step < 1 ? 1 : step;
}

void OfflineDiarizerConfig::validate() const {
  // Every test is written so that a NaN makes it fail.
  const auto& c = clustering;
  const auto& s = segmentation;
  // Keep the negated form when editing these tests: for NaN, "threshold <= 0 || threshold > 2"
  // would be false and let the value through, while this form throws.
  if (!(c.threshold > 0 && c.threshold <= 2)) {
    invalid("clustering.threshold must be within (0, 2], got " + describeNumber(c.threshold));
  }
  if (!(c.warmStartFa > 0 && c.warmStartFb > 0)) {
    invalid("clustering warm-start Fa/Fb must be positive (Fa=" + describeNumber(c.warmStartFa) +
            ", Fb=" + describeNumber(c.warmStartFb) + ")");
  }
  if (!(s.windowDurationSeconds > 0)) {
    invalid("segmentation.windowDurationSeconds must be positive, got " + describeNumber(s.windowDurationSeconds));
  }
  if (!(s.sampleRate >= 1)) invalid("sampleRate must be positive");
  if (!(s.stepRatio > 0 && s.stepRatio <= 1)) {
    invalid("segmentation.stepRatio must be within (0, 1], got " + describeNumber(s.stepRatio));
  }
  // Batch size failures carry their own error case, so a caller can tell them apart from the other
  // invalid settings.
  if (!(embedding.batchSize >= 1)) throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
  if (!(embedding.batchSize <= 32)) {
    throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  }
  if (!(vbx.maxIterations >= 1)) invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  if (!(vbx.convergenceTolerance > 0)) invalid("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0)) invalid("embedding.minSegmentDuration must be >= 0");
  if (!(postProcessing.minGapDurationSeconds >= 0)) invalid("minGapDuration must be >= 0");
  if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
    invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
            describeNumber(zeroVoteReembed.minDurationSeconds));
  }
  if (!(s.minDurationOn >= 0)) invalid("segmentation.minDurationOn must be >= 0");
  if (!(s.minDurationOff >= 0)) invalid("segmentation.minDurationOff must be >= 0");
  if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1)) {
    invalid("speechOnsetThreshold must be within [0, 1], got " + describeNumber(s.speechOnsetThreshold));
  }
  // Must follow the onset test, which has already capped the onset at 1 and so caps the offset
  // too. With an onset of 0.5, an offset of 0.5 passes and 0.6 is refused.
  if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
    invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
            describeNumber(s.speechOffsetThreshold));
  }
  // The checks above accept an infinite or enormous window (and one shorter than a sample); the
  // window length in samples must be a count the segmentation can allocate and step through.
  const double samples = windowProduct(s);
  // Passing this means samplesPerWindow() returns at least 1 and is not clamped. At 16000 Hz,
  // 0.00001 s gives 0.16 samples and is refused as too short; 1e15 s gives 1.6e19, above the limit
  // of about 9.22e18, and is refused as too long.
  if (!(std::isfinite(samples) && samples >= 1 && samples < kSampleCountLimit)) {
    invalid("segmentation window of " + describeNumber(s.windowDurationSeconds) + " s at " +
            std::to_string(s.sampleRate) + " Hz must hold between 1 and 2^63 - 1 samples, got " +
            describeNumber(samples));
  }
}

// Replaces both bounds, so an empty argument clears the earlier bound instead of keeping it. The
// exact count is dropped so that it cannot contradict the new range.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  copy.clustering.numSpeakers.reset();
  return copy;
}

// The counterpart for a fixed count: it clears the range. Calling withSpeakers(2, 4) and then
// withSpeakers(3) on the result leaves just the exact count of 3.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = exactly;
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

}  // namespace quindle::diarization
