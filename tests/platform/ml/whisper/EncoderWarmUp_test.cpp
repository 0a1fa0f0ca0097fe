// The encoder's warm-up prediction (PredictionOptions::warmUpFrames): the frames its audio fills computed,
// the rest of the output zeros, and nothing of it left behind in the predictions that follow.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Float16.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/platform/ml/CappedRun.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::ImportedWhisper;

MultiArray melOf(const CheckpointConfig& c, double phase) {
  MultiArray mel({1, c.melBins, 1, 2 * c.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < mel.count(); ++i)
    mel.setValue(i, std::cos(phase + 0.21 * static_cast<double>(i)) * 0.8 - 0.2);
  return mel;
}

// The output as [channel][frame] floats.
std::vector<float> encode(const Model& m, const MultiArray& mel, int warmUpFrames = 0) {
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", mel);
  PredictionOptions options;
  options.warmUpFrames = warmUpFrames;
  const auto e = m.prediction(in, options)->featureValue("encoder_output_embeds");
  EXPECT_TRUE(e.has_value());
  return e ? e->toFloats() : std::vector<float>{};
}

struct Form {
  std::string name;
  std::string weights;  // "" for the 16-bit checkpoint as imported, "int8" for the 8-bit form
  bool referenceKernels = false;
};

TEST(EncoderWarmUp, ComputesTheFramesItsAudioFillsLeavesZerosAfterThemAndChangesNoRealPrediction) {
  auto narrow = testsupport::smallWhisperConfig();
  narrow.sourcePositions = 80;
  // Heads of 64, which the bf16 and int8 attention kernels take, over frames off their blocks.
  auto wide = narrow;
  wide.dModel = 128;
  wide.encoderHeads = 2;
  wide.encoderFfn = 160;
  wide.sourcePositions = 150;
  const Form forms[] = {{"16-bit", "", false}, {"16-bit on plain loops", "", true}, {"8-bit", "int8", false}};
  for (const auto& config : {narrow, wide}) {
    ImportedWhisper w(config);
    importCheckpoint(w.checkpoint, w.temp.path() / "eight", "int8");
    for (const Form& form : forms) {
      SCOPED_TRACE(form.name + ", d " + std::to_string(config.dModel));
      const auto folder = (form.weights.empty() ? w.models : w.temp.path() / "eight") / "AudioEncoder.mlmodelc";
      ModelConfiguration configuration;
      configuration.referenceKernels = form.referenceKernels;
      const int T = config.sourcePositions, D = config.dModel;
      // Off every block of frames the passes work in, and a fifth of the window, as 2 s are of 30 s.
      const int frames = T / 5 + 3;
      const MultiArray speech = melOf(config, 0.0), noise = melOf(config, 1.3);

      const auto real = encode(*loadModel(folder, configuration), speech);
      auto model = loadModel(folder, configuration);
      const auto warmUp = encode(*model, noise, frames);
      ASSERT_EQ(warmUp.size(), real.size());
      bool computed = false, zerosAfter = true;
      for (int c = 0; c < D; ++c) {
        for (int t = 0; t < T; ++t) {
          const float v = warmUp[static_cast<std::size_t>(c * T + t)];
          if (t < frames) {
            ASSERT_TRUE(std::isfinite(v)) << "channel " << c << ", frame " << t;
            computed = computed || v != 0.0f;
          } else {
            zerosAfter = zerosAfter && v == 0.0f;
          }
        }
      }
      EXPECT_TRUE(computed);
      EXPECT_TRUE(zerosAfter);

      // The model's scratch now holds the warm-up's leftovers: a real window must not see them, and a
      // warm-up after a real window computes what it computed first, from its own frames alone.
      EXPECT_EQ(encode(*model, speech), real);
      EXPECT_EQ(encode(*model, noise, frames), warmUp);
      // A warm-up of a whole window or more is a real prediction.
      EXPECT_EQ(encode(*model, speech, T), real);
      EXPECT_EQ(encode(*model, speech, T + 1), real);
    }
  }
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
