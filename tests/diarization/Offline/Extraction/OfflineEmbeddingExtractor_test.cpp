/*
 * Pins down how the offline embedding extractor reads its shapes from model descriptions, prepares
 * inputs, runs batches and fails. Most tests build it from scripted models, so construction alone
 * settles shapes, limits and missing-feature errors, while the numbers a scripted run gives back
 * show what was fed in. The last test instead loads generated networks from a temporary folder and
 * follows audio through filter bank, embedding and PLDA. Tests that check log lines start the
 * capture before building the extractor, because construction is what writes them.
 */
#include "diarization/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "platform/ml/FeatureProvider.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/ScriptedEmbeddingModels.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::diarization {
namespace {

using Level = models::AppLogger::Level;
using platform::ml::FeatureDescription;
using platform::ml::FeatureKind;
using platform::ml::ModelDescription;
using testsupport::CountingModel;
using testsupport::floatFeature;

// The test chooses the declared features, but a prediction returns a provider with nothing in it.
// That is enough for tests that only construct an extractor, and it makes a run fail on its
// missing output.
std::shared_ptr<CountingModel> modelOf(std::vector<FeatureDescription> inputs,
                                       std::vector<FeatureDescription> outputs) {
  ModelDescription d;
  d.architecture = "scripted";
  d.inputs = std::move(inputs);
  d.outputs = std::move(outputs);
  return std::make_shared<CountingModel>(d, [](const platform::ml::FeatureProvider&) {
    return std::make_unique<platform::ml::DictionaryFeatureProvider>();
  });
}

// The PLDA transform gets a null model, so this suits tests of shapes, batches and single
// embeddings. A test of extractEmbeddings, which also yields rho128, needs a real one.
OfflineEmbeddingExtractor extractor(std::shared_ptr<const platform::ml::Model> fbank,
                                    std::shared_ptr<const platform::ml::Model> embedding,
                                    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
  return OfflineEmbeddingExtractor(std::move(fbank), std::move(embedding), PLDATransform(nullptr, {}),
                                   std::move(config));
}

TEST(OfflineEmbeddingExtractor, ReadsItsShapesFromTheModelsAndSaysSo) {
  testing::LogCapture log;
  const auto x = extractor(testsupport::scriptedFbankModel({1, 1, 160000}), testsupport::scriptedEmbeddingModel(589));
  EXPECT_EQ(log.messages(Level::debug, "OfflineEmbedding"),
            std::vector<std::string>{"Offline embedding configured with FBANK input audio[1×1×160000] → "
                                     "fbank_features; embedding consumes fbank_features + weights[1×589] "
                                     "(frames=589), maxBatch=32, output=embedding"});
  EXPECT_EQ(x.audioSampleCount, 160000);
  EXPECT_EQ(x.weightFrameCount, 589);
}

TEST(OfflineEmbeddingExtractor, AudioShapes) {
  // shape is the expected fbankInputShape and samples the expected audioSampleCount. The two are
  // listed apart because the sample count does not always equal the last entry of the shape.
  struct Case {
    const char* name;
    FeatureDescription audio;
    std::vector<int> shape;
    std::int64_t samples;
  };
  // The default shape and the enumerated one differ in their first entry, 1 against 4, so the
  // result shows which of them was taken.
  auto enumerated = floatFeature("audio", {1, 1, 160000});
  enumerated.enumeratedShapes = {{4, 1, 160000}};
  auto ranged = floatFeature("audio", {});
  // The first range starts at 0 but the expected shape has 1 there, since a zero dimension would
  // leave an array without elements. The sample count stays at 160000 although the lower bound of
  // the last range is 16000.
  ranged.shapeRanges = {{0, 32}, {1, 1}, {16000, 160000}};
  const Case cases[] = {
      {"enumerated shapes take the default", enumerated, {1, 1, 160000}, 160000},
      {"a last entry of 0 takes the one before", floatFeature("audio", {1, 8000, 0}), {1, 8000, 8000}, 8000},
      {"a last entry of -1 takes the one before", floatFeature("audio", {1, 1, -1}), {1, 1, 1}, 1},
      {"no usable entry takes the window", floatFeature("audio", {0, 0}), {1, 1}, 160000},
      {"a longer input keeps its shape", floatFeature("audio", {1, 1, 200000}), {1, 1, 200000}, 160000},
      {"ranges give their lower bounds", ranged, {1, 1, 16000}, 160000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = extractor(modelOf({c.audio}, {floatFeature("fbank_features", {1, 2})}),
                             testsupport::scriptedEmbeddingModel(589));
    EXPECT_EQ(x.fbankInputShape, c.shape);
    EXPECT_EQ(x.audioSampleCount, c.samples);
  }
  // Only audioSampleCount samples go in; the rest of a longer input stays zero.
  const auto x = extractor(modelOf({floatFeature("audio", {1, 1, 200000})}, {floatFeature("fbank_features", {1, 2})}),
                           testsupport::scriptedEmbeddingModel(589));
  // The input is filled to its whole length with ones, so a zero in the prepared array can only
  // mean that the sample was left out. Index 159999 is the last one copied and 160000 the first
  // one not.
  const std::vector<float> ones(200000, 1.0f);
  const auto input = x.prepareFbankInput(ones.data(), 200000);
  EXPECT_EQ(input.shape(), (std::vector<int>{1, 1, 200000}));
  EXPECT_EQ(input.value(159999), 1.0);
  EXPECT_EQ(input.value(160000), 0.0);
  EXPECT_EQ(input.value(199999), 0.0);
}

TEST(OfflineEmbeddingExtractor, WeightShapesAndBatchLimits) {
  // With no declared shape the extractor falls back to one row of 589 weights, the same frame
  // count the scripted model declares in other tests.
  auto noShape = floatFeature("weights", {});
  const auto x =
      extractor(testsupport::scriptedFbankModel({1, 1, 160000}),
                modelOf({floatFeature("fbank_features", {1, 2}), noShape}, {floatFeature("embedding", {1, 256})}));
  EXPECT_EQ(x.weightFrameCount, 589);
  EXPECT_EQ(x.weightInputShape, (std::vector<int>{1, 589}));
  // The configured batch size is clamped to the range 1 to 32: 0 rises to 1, 64 drops to 32, and 7
  // passes unchanged.
  for (const auto& [batch, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {64, 32}, {7, 7}}) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.batchSize = batch;
    EXPECT_EQ(
        extractor(testsupport::scriptedFbankModel({1, 1, 160000}), testsupport::scriptedEmbeddingModel(589), config)
            .modelBatchLimit,
        limit)
        << batch;
  }
}

TEST(OfflineEmbeddingExtractor, AMissingFeatureIsLoggedAndThrown) {
  const auto audio = floatFeature("audio", {1, 1, 160000});
  // This input has the right name but the wrong kind. It must be refused with the same message as
  // an absent one, so a lookup by name alone is not enough.
  auto otherAudio = audio;
  otherAudio.kind = FeatureKind::other;
  const auto features = floatFeature("fbank_features", {1, 2});
  const auto weights = floatFeature("weights", {1, 589});
  const auto embedding = floatFeature("embedding", {1, 256});
  struct Case {
    std::shared_ptr<CountingModel> fbank, embedding;
    std::string text;
  };
  // Each row spoils one feature of an otherwise complete pair of models, so the message can only
  // come from the check for that feature.
  const Case cases[] = {
      {modelOf({}, {features}), modelOf({features, weights}, {embedding}),
       "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
      {modelOf({otherAudio}, {features}), modelOf({features, weights}, {embedding}),
       "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
      {modelOf({audio}, {}), modelOf({features, weights}, {embedding}),
       "FBANK model missing `fbank_features` multiarray output"},
      {modelOf({audio}, {features}), modelOf({weights}, {embedding}),
       "Embedding model missing `fbank_features` multiarray input"},
      {modelOf({audio}, {features}), modelOf({features}, {embedding}),
       "Embedding model missing `weights` multiarray input"},
      {modelOf({audio}, {features}), modelOf({features, weights}, {}),
       "Embedding model missing `embedding` multiarray output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh capture for each case keeps earlier error lines out, so the comparison below can
    // demand exactly one line.
    testing::LogCapture log;
    try {
      (void)extractor(c.fbank, c.embedding);
      ADD_FAILURE() << "built";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::processingFailed);
      EXPECT_EQ(e.detail(), c.text);
    }
    EXPECT_EQ(log.messages(Level::error, "OfflineEmbedding"), std::vector<std::string>{c.text});
  }
}

TEST(OfflineEmbeddingExtractor, FbankBatchesAreOnePrediction) {
  const auto fbank = testsupport::scriptedFbankModel({1, 1, 160000});
  const auto x = extractor(fbank, testsupport::scriptedEmbeddingModel(589));
  // An empty batch returns early without calling the model, which the unchanged batch counter
  // confirms.
  EXPECT_TRUE(x.runFbankBatch({}).empty());
  EXPECT_EQ(fbank->batchesRun, 0);
  std::vector<float> window(160000, 0.0f);
  std::vector<platform::ml::MultiArray> inputs;
  for (int i = 0; i < 3; ++i) {
    // The first sample marks the window, and the buffer is reused. Getting 1, 2, 3 back therefore
    // shows both that order is kept and that each prepared input holds its own samples.
    window[0] = static_cast<float>(i + 1);
    inputs.push_back(x.prepareFbankInput(window.data(), 160000));
  }
  const auto features = x.runFbankBatch(inputs);
  EXPECT_EQ(fbank->batchesRun, 1);
  ASSERT_EQ(features.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(features[static_cast<std::size_t>(i)].value(0), i + 1);

  // With one output lost, results can no longer be matched to inputs by position, so the whole
  // batch has to fail instead of returning two features.
  fbank->dropLastOfBatch = true;
  try {
    (void)x.runFbankBatch(inputs);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "FBANK batch produced 2 outputs for 3 inputs");
  }
  // Here the number of outputs is right but they hold no features, which gets past the count check
  // and reaches the check on each output, failing at index 0.
  const auto mute = modelOf({floatFeature("audio", {1, 1, 160000})}, {floatFeature("fbank_features", {1, 2})});
  const auto silent =
      extractor(mute, modelOf({floatFeature("fbank_features", {1, 2}), floatFeature("weights", {1, 589})},
                              {floatFeature("embedding", {1, 256})}));
  try {
    (void)silent.runFbankBatch(inputs);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "FBANK model missing fbank_features output at batch index 0");
  }
  // The features come from the scripted run above, because the mute model yields none. A single
  // weight will do, since this embedding model returns nothing whatever it is fed.
  try {
    (void)silent.runEmbeddingModel(features[0], silent.prepareWeightsInput({1}));
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "Embedding model missing embedding output");
  }
}

TEST(OfflineEmbeddingExtractor, EmbedSpanWeighsTheFramesTheSpanCovers) {
  const auto x = extractor(testsupport::scriptedFbankModel({1, 1, 160000}), testsupport::scriptedEmbeddingModel(589));
  // Twenty seconds at 16 kHz leave room for a span longer than one window and for one that runs
  // past the end.
  const models::ArrayAudioSampleSource audio(std::vector<float>(20 * 16000, 1.0f));
  struct Case {
    double start, end;
    float samples, activeFrames;
  };
  // Active frames are the span's share of the 589 frames in a window of 160000 samples. A span of
  // 16000 samples gives 58.9, rounded to 59, and one of 8000 gives 29.45, rounded to 29.
  const Case cases[] = {
      {1.0, 3.5, 40000, 147},    // 147.25 frames round to 147
      {0.0, 15.0, 160000, 589},  // cut to one window
      {-1.0, 1.0, 16000, 59},    // starts at sample 0
      {19.5, 25.0, 8000, 29},    // ends with the recording
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto e = x.embedSpan(audio, c.start, c.end);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_EQ(e[1], c.samples);
    EXPECT_EQ(e[2], c.activeFrames);
    // The first and last active frames are 0 and activeFrames - 1, for example 0 and 146, so the
    // span sits at the start of the window wherever it lay in the recording.
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(e[4], c.activeFrames - 1);
  }
  // A shorter recording lets the span from 12.0 to 12.5 be well ordered and still empty, because
  // it begins after the last sample.
  const models::ArrayAudioSampleSource tenSeconds(std::vector<float>(10 * 16000, 1.0f));
  struct Bad {
    double start, end;
    std::string text;
  };
  // Non-finite times need a check of their own: comparisons with NaN are false, so a test for end
  // before start would let it through. An infinite end is refused too, not cut to the window as
  // 15.0 is above.
  const Bad bad[] = {
      {12.0, 12.5, "embedSpan: empty span [12.0s, 12.5s)"},
      {3.0, 3.0, "embedSpan: empty span [3.0s, 3.0s)"},
      {4.0, 2.5, "embedSpan: empty span [4.0s, 2.5s)"},
      {std::nan(""), 1.0, "embedSpan: span times must be finite, got [nans, 1.0s)"},
      {0.0, INFINITY, "embedSpan: span times must be finite, got [0.0s, infs)"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    try {
      (void)x.embedSpan(tenSeconds, b.start, b.end);
      ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.detail(), b.text);
    }
  }
}

TEST(OfflineEmbeddingExtractor, MaskCosineSimilarity) {
  using X = OfflineEmbeddingExtractor;
  EXPECT_FLOAT_EQ(X::maskCosineSimilarity({1, 0, 1}, {1, 0, 1}), 1);
  EXPECT_FLOAT_EQ(X::maskCosineSimilarity({1, 0}, {0, 1}), 0);
  // The dot product is 1 and the lengths are √2 and 1, which gives 1/√2.
  EXPECT_NEAR(X::maskCosineSimilarity({1, 1}, {1, 0}), 0.70710677f, 1e-6);
  // Masks of different length, empty masks and masks without an active frame score 0, where the
  // plain formula would have no partner value or would divide by zero.
  EXPECT_EQ(X::maskCosineSimilarity({1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(X::maskCosineSimilarity({}, {}), 0);
  EXPECT_EQ(X::maskCosineSimilarity({0, 0}, {1, 1}), 0);
}

TEST(OfflineEmbeddingExtractor, RunsTheGeneratedNetworks) {
  // Declared first, so the folder is removed only after the extractor and its models are gone.
  testing::TempDir dir;
  const auto folder = testsupport::writeTinyDiarizerSet(dir.path());
  testing::LogCapture log;
  OfflineEmbeddingExtractor x(
      platform::ml::loadModel(folder / "FBank.mlmodelc"), platform::ml::loadModel(folder / "Embedding.mlmodelc"),
      PLDATransform(platform::ml::loadModel(folder / "PldaRho.mlmodelc"), {}), OfflineDiarizerConfig::defaultConfig());
  EXPECT_EQ(log.messages(Level::debug, "OfflineEmbedding"),
            std::vector<std::string>{"Offline embedding configured with FBANK input audio[1×1×160000] → "
                                     "fbank_features; embedding consumes fbank_features + weights[1×589] "
                                     "(frames=589), maxBatch=32, output=embedding"});
  // The warm-up's inputs, zero audio and zero weights, still give finite values.
  const auto silentFeatures = x.runFbankModel(x.prepareFbankInput(nullptr, 0));
  const auto silent = x.runEmbeddingModel(silentFeatures, x.prepareWeightsInput({}));
  ASSERT_EQ(silent.size(), 256u);
  for (float v : silent) ASSERT_TRUE(std::isfinite(v));
  EXPECT_NO_THROW(x.performEmbeddingWarmup());

  // A 12 s recording, two windows, one speaker each: two embeddings of 256 and 128 finite values.
  std::vector<float> audio(12 * 16000);
  // A sine makes the two windows differ. They start 32000 samples apart, which is 1600 radians or
  // about 254.65 cycles, so the second begins at another phase.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
  SegmentationOutput s;
  s.numChunks = 2;
  s.numFrames = 589;
  s.numSpeakers = 3;
  s.frameDuration = 10.0 / 589;
  // The second window covers 2 s to 12 s and so ends exactly with the recording.
  s.chunkOffsets = {0.0, 2.0};
  // Only the first of three speakers is active, in all 589 frames. Two chunks of three speakers
  // make six slots, yet two embeddings are expected, so silent speakers must yield none.
  std::vector<std::vector<float>> rows(589, std::vector<float>{1, 0, 0});
  s.speakerWeights = {rows, rows};
  const auto out = x.extractEmbeddings(audio, s);
  ASSERT_EQ(out.size(), 2u);
  for (const auto& e : out) {
    ASSERT_EQ(e.embedding256.size(), 256u);
    ASSERT_EQ(e.rho128.size(), 128u);
    for (float v : e.embedding256) ASSERT_TRUE(std::isfinite(v));
    for (double v : e.rho128) ASSERT_TRUE(std::isfinite(v));
  }
  // The masks are identical, so a difference can only come from the audio. Equal vectors would
  // mean the chunk offset was ignored.
  EXPECT_NE(out[0].embedding256, out[1].embedding256);
}

}  // namespace
}  // namespace quindle::diarization
