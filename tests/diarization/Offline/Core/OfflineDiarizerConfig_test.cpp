/*
 * Pins down the offline diarizer configuration: which values validate() accepts, the exact error
 * for those it refuses, and how window and step sizes in samples follow from the segmentation
 * settings. The table tests start from the default configuration, apply one row's change and pass
 * the result to validationError(), which turns the exception into an optional. Further tests cover
 * the speaker-count copies, the flat constructor with its accessors, and the texts of the error
 * type itself.
 */
#include "diarization/Offline/Core/OfflineDiarizerConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "diarization/Offline/Core/OfflineDiarizationError.h"

namespace quindle::diarization {
namespace {

using Config = OfflineDiarizerConfig;
using Case = OfflineDiarizationError::Case;

// The error validate() throws, or nullopt when it passes.
std::optional<OfflineDiarizationError> validationError(const Config& config) {
  // Only the diarization error is caught. Another exception type passes through and fails the
  // calling test instead of being mistaken for a validation result.
  try {
    config.validate();
  } catch (const OfflineDiarizationError& e) {
    return e;
  }
  return std::nullopt;
}

// Builds the configuration from the nested presets instead of the flat constructor. Zero or a
// negative count leaves numSpeakers unset, so applicationConfig(0) stands for an unconstrained
// speaker count and applicationConfig(3) for exactly three.
Config applicationConfig(std::int64_t speakers) {
  Config c(Config::Segmentation::community(), Config::Embedding::community(), Config::Clustering::community(),
           Config::VBx::community(), Config::PostProcessing::community(), Config::ZeroVoteReembed::disabled(),
           Config::Export::none(), false);
  if (speakers > 0) c.clustering.numSpeakers = speakers;
  return c;
}

TEST(OfflineDiarizerConfig, ThePresetsAndTheApplicationsConfigurationPassWithTheirWindowSizes) {
  for (const Config& c : {Config::defaultConfig(), applicationConfig(0), applicationConfig(3)}) {
    EXPECT_FALSE(validationError(c).has_value());
    // At 16000 Hz, 160000 samples are a 10 s window, and a step of 32000 samples is one fifth of
    // it.
    EXPECT_EQ(c.samplesPerWindow(), 160000);
    EXPECT_EQ(c.samplesPerStep(), 32000);
  }
}

TEST(OfflineDiarizerConfig, EachCheckFailsWithItsOwnText) {
  // NaN compares false with every number, so a check written as "too low or too high" would let it
  // through. The NaN rows require the range checks to reject it and print it as nan.
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows set one fault on top of the defaults, save the one that combines two. The full text is
  // compared, so messages also fix the number format: 0 is printed as 0.0. The last three rows
  // have positive window lengths that pass the plain sign check and fail on the sample count
  // instead. For example, 1e16 s at 16000 Hz gives 1.6e+20 samples, above 2^63 - 1 (about 9.2e18),
  // while 1e-6 s gives 0.016, less than one sample.
  struct Row {
    const char* name;
    std::function<void(Config&)> change;
    Case expected;
    std::string description;
  } rows[] = {
      {"1: threshold 0", [](Config& c) { c.clustering.threshold = 0.0; }, Case::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
      {"1: threshold above 2", [](Config& c) { c.clustering.threshold = 2.5; }, Case::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got 2.5"},
      {"1: threshold NaN", [nan](Config& c) { c.clustering.threshold = nan; }, Case::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
      {"2: Fa 0", [](Config& c) { c.clustering.warmStartFa = 0; }, Case::invalidConfiguration,
       "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
      {"2: Fb negative", [](Config& c) { c.clustering.warmStartFb = -3; }, Case::invalidConfiguration,
       "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=-3.0)"},
      {"3: window 0", [](Config& c) { c.segmentation.windowDurationSeconds = 0; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
      {"4: sample rate 0", [](Config& c) { c.segmentation.sampleRate = 0; }, Case::invalidConfiguration,
       "Invalid configuration: sampleRate must be positive"},
      {"5: step 0", [](Config& c) { c.segmentation.stepRatio = 0; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
      {"5: step above 1", [](Config& c) { c.segmentation.stepRatio = 1.25; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.25"},
      {"6: batch 0", [](Config& c) { c.embedding.batchSize = 0; }, Case::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be > 0"},
      {"7: batch 33", [](Config& c) { c.embedding.batchSize = 33; }, Case::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {"8: no VBx iterations", [](Config& c) { c.vbx.maxIterations = 0; }, Case::invalidConfiguration,
       "Invalid configuration: maxVBxIterations must be > 0, got 0"},
      {"9: tolerance 0", [](Config& c) { c.vbx.convergenceTolerance = 0; }, Case::invalidConfiguration,
       "Invalid configuration: convergenceTolerance must be positive"},
      {"10: negative segment duration", [](Config& c) { c.embedding.minSegmentDurationSeconds = -0.1; },
       Case::invalidConfiguration, "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
      {"11: negative gap", [](Config& c) { c.postProcessing.minGapDurationSeconds = -1; }, Case::invalidConfiguration,
       "Invalid configuration: minGapDuration must be >= 0"},
      {"12: zero-vote duration -1 while disabled", [](Config& c) { c.zeroVoteReembed.minDurationSeconds = -1; },
       Case::invalidConfiguration, "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -1.0"},
      {"13: negative minimum on", [](Config& c) { c.segmentation.minDurationOn = -1; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOn must be >= 0"},
      {"14: negative minimum off", [](Config& c) { c.segmentation.minDurationOff = -1; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOff must be >= 0"},
      {"15: onset 1.5", [](Config& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Case::invalidConfiguration,
       "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
      {"15: onset NaN", [nanf](Config& c) { c.segmentation.speechOnsetThreshold = nanf; }, Case::invalidConfiguration,
       "Invalid configuration: speechOnsetThreshold must be within [0, 1], got nan"},
      {"16: offset above onset", [](Config& c) { c.segmentation.speechOffsetThreshold = 0.6f; },
       Case::invalidConfiguration,
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
      {"16: negative offset", [](Config& c) { c.segmentation.speechOffsetThreshold = -0.25f; },
       Case::invalidConfiguration,
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got -0.25"},
      {"several faults: only the first is reported",
       [](Config& c) {
         // Both values are out of range and belong to different error cases, so the expected text
         // shows that the threshold is checked before the batch size and that validation stops at
         // the first fault.
         c.clustering.threshold = 5.0;
         c.embedding.batchSize = 0;
       },
       Case::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 5.0"},
      {"window of infinite length",
       [](Config& c) { c.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity(); },
       Case::invalidConfiguration,
       "Invalid configuration: segmentation window of inf s at 16000 Hz must hold between 1 and 2^63 - 1 samples, "
       "got inf"},
      {"window beyond 64 bits", [](Config& c) { c.segmentation.windowDurationSeconds = 1e16; },
       Case::invalidConfiguration,
       "Invalid configuration: segmentation window of 1e+16 s at 16000 Hz must hold between 1 and 2^63 - 1 "
       "samples, got 1.6e+20"},
      {"window shorter than one sample", [](Config& c) { c.segmentation.windowDurationSeconds = 1e-6; },
       Case::invalidConfiguration,
       "Invalid configuration: segmentation window of 1e-06 s at 16000 Hz must hold between 1 and 2^63 - 1 "
       "samples, got 0.016"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh default for each row keeps one row's fault from hiding the next one's.
    Config c = Config::defaultConfig();
    row.change(c);
    const auto error = validationError(c);
    // This must be an ASSERT, because the lines below dereference the optional. A row that wrongly
    // passes therefore ends the test, and later rows are not run.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), row.expected);
    EXPECT_EQ(error->errorDescription(), row.description);
  }
}

// Counterpart of the failure table: these values lie on the edge of an allowed range, or in fields
// validate() does not look at, and must not throw.
TEST(OfflineDiarizerConfig, BoundaryValuesPass) {
  struct Row {
    const char* name;
    std::function<void(Config&)> change;
  } rows[] = {
      {"threshold 2.0 and step 1.0",
       [](Config& c) {
         // Both ranges exclude 0 but include their upper end. A step ratio of 1.0 means
         // consecutive windows touch without overlapping.
         c.clustering.threshold = 2.0;
         c.segmentation.stepRatio = 1.0;
       }},
      {"batch 32 and 1", [](Config& c) { c.embedding.batchSize = 1; }},
      {"offset equal to onset",
       [](Config& c) {
         // Offset may equal onset but not exceed it. Both fields are set before validation runs,
         // so the order of the two assignments does not matter.
         c.segmentation.speechOnsetThreshold = 0.7f;
         c.segmentation.speechOffsetThreshold = 0.7f;
       }},
      {"thresholds at 0 and 1",
       [](Config& c) {
         // The widest pair the rules allow: onset at the top of [0, 1] and offset at the bottom of
         // its own range.
         c.segmentation.speechOnsetThreshold = 1.0f;
         c.segmentation.speechOffsetThreshold = 0.0f;
       }},
      {"durations 0",
       [](Config& c) {
         // These limits are "at least 0", unlike the window length, which must be above 0.
         c.embedding.minSegmentDurationSeconds = 0;
         c.postProcessing.minGapDurationSeconds = 0;
         c.zeroVoteReembed.minDurationSeconds = 0;
       }},
      {"unchecked fields",
       [](Config& c) {
         // Speaker counts are not validated at all: a negative exact count and a minimum of 9
         // above a maximum of 2 both pass. Code that reads these fields cannot rely on validate()
         // for their sense. The similarity threshold of the skip strategy is likewise unchecked.
         c.clustering.numSpeakers = -4;
         c.clustering.minSpeakers = 9;
         c.clustering.maxSpeakers = 2;
         c.embedding.skipStrategy = Config::EmbeddingSkipStrategy::maskSimilarity(-7.0f);
         c.export_.embeddingsPath = "";
       }},
      {"a window of exactly one sample", [](Config& c) { c.segmentation.windowDurationSeconds = 1.0 / 16000; }},
  };
  // The one-sample row is the lower limit of the sample-count check: 1/16000 s at 16000 Hz is
  // exactly 1 sample, so it passes where 0.016 samples fails.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Config c = Config::defaultConfig();
    row.change(c);
    EXPECT_FALSE(validationError(c).has_value());
  }
}

TEST(OfflineDiarizerConfig, DerivedSizesTruncateAndTheStepIsAtLeastOneSample) {
  Config c = Config::defaultConfig();
  // 2.99999 s at 10 Hz is 29.9999 samples, cut to 29 where rounding would give 30. Half of that is
  // about 14.5, cut to 14.
  c.segmentation.windowDurationSeconds = 2.99999;
  c.segmentation.sampleRate = 10;
  c.segmentation.stepRatio = 0.5;
  EXPECT_EQ(c.samplesPerWindow(), 29);
  EXPECT_EQ(c.samplesPerStep(), 14);
  // The ratio gives far less than one sample, which would truncate to 0. The minimum of 1 keeps a
  // loop that advances by the step from standing still.
  c.segmentation.stepRatio = 1e-9;
  EXPECT_EQ(c.samplesPerStep(), 1);
  // Configurations validate() rejects still give counts, never undefined conversions.
  c.segmentation.windowDurationSeconds = std::numeric_limits<double>::quiet_NaN();
  // NaN yields a window of 0 samples, yet the step still keeps its minimum of 1.
  EXPECT_EQ(c.samplesPerWindow(), 0);
  EXPECT_EQ(c.samplesPerStep(), 1);
  // Far beyond 64 bits, so the count saturates at the largest std::int64_t. Converting such a
  // double directly is undefined behaviour in C++.
  c.segmentation.windowDurationSeconds = 1e300;
  EXPECT_EQ(c.samplesPerWindow(), std::numeric_limits<std::int64_t>::max());
}

TEST(OfflineDiarizerConfig, WithSpeakersSetsOneFormAndClearsTheOther) {
  Config base = Config::defaultConfig();
  // Gives the base an exact count, so that the bounded copy has something to clear.
  base.clustering.numSpeakers = 5;
  // The two-argument form takes minimum and maximum. A missing maximum stays unset, and the exact
  // count of 5 is dropped, so the two ways of stating speakers do not coexist in the result.
  const Config bounded = base.withSpeakers(2, std::nullopt);
  EXPECT_EQ(bounded.clustering.minSpeakers, 2);
  EXPECT_FALSE(bounded.clustering.maxSpeakers.has_value());
  EXPECT_FALSE(bounded.clustering.numSpeakers.has_value());
  // Settings unrelated to the speaker count must carry over into the copy.
  EXPECT_EQ(bounded.clustering.threshold, base.clustering.threshold);

  // Starts from the bounded copy, not from base, so that clearing the minimum is really exercised.
  const Config exact = bounded.withSpeakers(3);
  EXPECT_EQ(exact.clustering.numSpeakers, 3);
  EXPECT_FALSE(exact.clustering.minSpeakers.has_value());
  EXPECT_FALSE(exact.clustering.maxSpeakers.has_value());
  EXPECT_EQ(base.clustering.numSpeakers, 5);  // the original is untouched
}

TEST(OfflineDiarizerConfig, TheFlatConstructorFillsTheFieldsItsAccessorsName) {
  // Many neighbouring parameters share a type, so swapping two of them would still compile. The
  // doubles here all differ from one another, as do the floats, so a swapped pair shows up in the
  // checks below. Exact equality is fine because the values are stored, not computed.
  const Config c(0.5, 0.1, 0.9, 8.0, 22050, 0.25, 16, false, Config::EmbeddingSkipStrategy::maskSimilarity(0.95f), 1.5,
                 0.3, false, 0.6f, 0.4f, 0.05, 0.07, 12, 0.001, std::string("/tmp/e.json"));
  EXPECT_EQ(c.clustering.threshold, 0.5);
  EXPECT_EQ(c.clustering.warmStartFa, 0.1);
  EXPECT_EQ(c.clustering.warmStartFb, 0.9);
  EXPECT_EQ(c.segmentation.windowDurationSeconds, 8.0);
  EXPECT_EQ(c.segmentation.sampleRate, 22050);
  EXPECT_EQ(c.segmentation.stepRatio, 0.25);
  EXPECT_EQ(c.embedding.batchSize, 16);
  EXPECT_FALSE(c.embedding.excludeOverlap);
  EXPECT_EQ(c.embedding.skipStrategy.kind, Config::EmbeddingSkipStrategy::Kind::maskSimilarity);
  // The float suffix matters: 0.95f widened to double is not equal to 0.95.
  EXPECT_EQ(c.embedding.skipStrategy.threshold, 0.95f);
  EXPECT_EQ(c.embedding.minSegmentDurationSeconds, 1.5);
  EXPECT_EQ(c.postProcessing.minGapDurationSeconds, 0.3);
  EXPECT_FALSE(c.postProcessing.exclusiveSegments);
  EXPECT_EQ(c.segmentation.speechOnsetThreshold, 0.6f);
  EXPECT_EQ(c.segmentation.speechOffsetThreshold, 0.4f);
  EXPECT_EQ(c.segmentation.minDurationOn, 0.05);
  EXPECT_EQ(c.segmentation.minDurationOff, 0.07);
  EXPECT_EQ(c.vbx.maxIterations, 12);
  EXPECT_EQ(c.vbx.convergenceTolerance, 0.001);
  EXPECT_EQ(c.export_.embeddingsPath, "/tmp/e.json");
  // From here to the copy, the fields have no constructor parameter, so these lines fix the
  // defaults that flat construction leaves in them.
  EXPECT_TRUE(c.clustering.constrainedAssignment);
  EXPECT_FALSE(c.clustering.numSpeakers || c.clustering.minSpeakers || c.clustering.maxSpeakers);
  EXPECT_FALSE(c.zeroVoteReembed.enabled);
  EXPECT_EQ(c.zeroVoteReembed.minDurationSeconds, 0.4);
  EXPECT_FALSE(c.exposeChunkEmbeddings);

  // Each flat accessor writes its own nested field.
  Config w = c;
  // The accessors return references, so assigning through them changes the nested field. The new
  // values differ from those in c, which makes a write that went nowhere visible.
  w.clusteringThreshold() = 1.1;
  w.Fa() = 0.2;
  w.Fb() = 0.3;
  w.windowDuration() = 4.0;
  w.speechOffsetThreshold() = 0.1f;
  w.maxVBxIterations() = 7;
  // The accessor exposes the optional itself, so resetting it removes the path from the nested
  // export settings.
  w.embeddingExportPath().reset();
  EXPECT_EQ(w.clustering.threshold, 1.1);
  EXPECT_EQ(w.clustering.warmStartFa, 0.2);
  EXPECT_EQ(w.clustering.warmStartFb, 0.3);
  EXPECT_EQ(w.segmentation.windowDurationSeconds, 4.0);
  EXPECT_EQ(w.segmentation.speechOffsetThreshold, 0.1f);
  // Onset and offset have similar names and the same type. This catches an offset accessor wired
  // to the onset field.
  EXPECT_EQ(w.segmentation.speechOnsetThreshold, 0.6f);
  EXPECT_EQ(w.vbx.maxIterations, 7);
  EXPECT_FALSE(w.export_.embeddingsPath.has_value());
}

// Checks that a factory sets both the case and the text prefix, and that what() gives the same
// text as errorDescription(), so a handler that knows only std::exception still sees the full
// message. noSpeechDetected() takes no detail, so its text is the fixed sentence alone.
TEST(OfflineDiarizationError, EachCaseDescribesItselfWithItsPrefix) {
  struct Row {
    OfflineDiarizationError error;
    Case expected;
    std::string description;
  } rows[] = {
      {OfflineDiarizationError::modelNotLoaded("offline-diarizer"), Case::modelNotLoaded,
       "Model not loaded: offline-diarizer"},
      {OfflineDiarizationError::invalidConfiguration("x"), Case::invalidConfiguration, "Invalid configuration: x"},
      {OfflineDiarizationError::invalidBatchSize("y"), Case::invalidBatchSize, "Invalid batch size: y"},
      {OfflineDiarizationError::processingFailed("z"), Case::processingFailed, "Processing failed: z"},
      {OfflineDiarizationError::exportFailed("disk full"), Case::exportFailed, "Failed to export data: disk full"},
      {OfflineDiarizationError::noSpeechDetected(), Case::noSpeechDetected, "No speech detected in audio"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.errorCase(), row.expected);
    EXPECT_EQ(row.error.errorDescription(), row.description);
    EXPECT_EQ(std::string(row.error.what()), row.description);
  }
}

}  // namespace
}  // namespace quindle::diarization
