#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Float16.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::ImportedWhisper;

MultiArray melOf(const CheckpointConfig& c, DataType type) {
  MultiArray mel({1, c.melBins, 1, 2 * c.sourcePositions}, type);
  // Values a log-mel map has, rounded to 16 bits so both element types carry the same numbers.
  for (std::int64_t i = 0; i < mel.count(); ++i)
    mel.setValue(i, Float16(static_cast<float>(std::cos(0.21 * static_cast<double>(i)) * 0.8 - 0.2)).toFloat());
  return mel;
}

std::vector<float> encode(const Model& m, const MultiArray& mel) {
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", mel);
  auto out = m.prediction(in);
  const auto e = out->featureValue("encoder_output_embeds");
  EXPECT_TRUE(e.has_value());
  return e ? e->toFloats() : std::vector<float>{};
}

TEST(WhisperEncoder, FastAndReferenceKernelsAndBothInputTypesAgree) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto fast = loadModel(w.models / "AudioEncoder.mlmodelc");
  ModelConfiguration plain;
  plain.referenceKernels = true;
  auto reference = loadModel(w.models / "AudioEncoder.mlmodelc", plain);
  EXPECT_EQ(fast->modelDescription().output("encoder_output_embeds")->shape,
            (std::vector<int>{1, config.dModel, 1, config.sourcePositions}));

  const auto want = encode(*reference, melOf(config, DataType::float16));
  const auto got = encode(*fast, melOf(config, DataType::float16));
  // bf16 operands in the fast products leave a few 1e-3 on random weights; a wrong layout gives errors near 1.
  EXPECT_LT(testsupport::relativeError(got, want), 1e-2);
  EXPECT_EQ(encode(*fast, melOf(config, DataType::float32)), got);
  // After the final layer norm each frame is spread around zero, not a constant or a copy of its neighbour.
  EXPECT_NE(got[0], got[1]);
  EXPECT_GT(std::abs(got[0]) + std::abs(got[1]), 1e-3f);
}

TEST(WhisperEncoder, EightBitFormStaysCloseToTheSixteenBitReference) {
  auto narrow = testsupport::smallWhisperConfig();
  narrow.sourcePositions = 80;  // enough frames for products the library threads itself
  // Heads of 64, which the attention kernel takes (its rows come straight from the q/k/v product), over a
  // frame count off its 16-frame blocks and several product tiles.
  auto wide = narrow;
  wide.dModel = 128;
  wide.encoderHeads = 2;
  wide.encoderFfn = 160;
  wide.sourcePositions = 150;
  for (const auto& config : {narrow, wide}) {
    SCOPED_TRACE("d " + std::to_string(config.dModel) + ", " + std::to_string(config.encoderHeads) + " heads");
    ImportedWhisper w(config);
    importCheckpoint(w.checkpoint, w.temp.path() / "eight", "int8");
    ModelConfiguration plain;
    plain.referenceKernels = true;
    const auto want = encode(*loadModel(w.models / "AudioEncoder.mlmodelc", plain), melOf(config, DataType::float16));
    // On int8 products where the processor has them (weights per channel, rows per frame), on the widened
    // 8-bit blocks otherwise; the plain loops on the 8-bit blocks for scale.
    const auto eight =
        encode(*loadModel(w.temp.path() / "eight" / "AudioEncoder.mlmodelc"), melOf(config, DataType::float16));
    const auto eightPlain =
        encode(*loadModel(w.temp.path() / "eight" / "AudioEncoder.mlmodelc", plain), melOf(config, DataType::float16));
    const double error = testsupport::relativeError(eight, want),
                 blockError = testsupport::relativeError(eightPlain, want);
    ::testing::Test::RecordProperty("int8_relative_error_d" + std::to_string(config.dModel), std::to_string(error));
    ::testing::Test::RecordProperty("blocks_relative_error_d" + std::to_string(config.dModel),
                                    std::to_string(blockError));
    // 8-bit rounding of weights and rows leaves about 1e-2 on random weights; a wrong scale or layout gives
    // errors near 1.
    EXPECT_LT(error, 5e-2) << "8-bit blocks on plain loops: " << blockError;
  }
}

TEST(WhisperEncoder, TakesQueryKeyAndValueWeightsStoredInDifferentForms) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  ModelConfiguration plain;
  plain.referenceKernels = true;
  const MultiArray mel = melOf(config, DataType::float16);
  const auto fast = encode(*loadModel(w.models / "AudioEncoder.mlmodelc"), mel);
  const auto reference = encode(*loadModel(w.models / "AudioEncoder.mlmodelc", plain), mel);

  // The keys of one layer and the values of another in 32-bit floats, holding the same numbers: the three
  // projections are one product, whose weight must come out the same whatever form each part is stored in.
  const std::filesystem::path file = w.checkpoint / "model.safetensors",
                              widened = w.temp.path() / "widened.safetensors";
  {
    const auto source = Safetensors::open(file);
    std::vector<TensorSpec> specs;
    for (const auto& [name, t] : source->tensors()) {
      const TensorView* view = &t;
      const bool widen = name == "model.encoder.layers.0.self_attn.k_proj.weight" ||
                         name == "model.encoder.layers.1.self_attn.v_proj.weight";
      ASSERT_TRUE(!widen || t.type == TensorType::f16) << name;
      if (!widen) {
        specs.push_back({name, t.type, t.shape,
                         [view](std::span<std::byte> out) { std::memcpy(out.data(), view->data, out.size()); }});
        continue;
      }
      specs.push_back({name, TensorType::f32, t.shape, [view](std::span<std::byte> out) {
                         for (std::size_t i = 0; i < out.size() / 4; ++i) {
                           std::uint16_t h = 0;
                           std::memcpy(&h, view->data + 2 * i, 2);
                           const float f = halfBitsToFloat(h);
                           std::memcpy(out.data() + 4 * i, &f, 4);
                         }
                       }});
    }
    writeSafetensors(widened, specs);
  }
  std::filesystem::rename(widened, file);
  EXPECT_EQ(encode(*loadModel(w.models / "AudioEncoder.mlmodelc"), mel), fast);
  EXPECT_EQ(encode(*loadModel(w.models / "AudioEncoder.mlmodelc", plain), mel), reference);
}

TEST(WhisperEncoder, KeepsAResultTheCallerStillHolds) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto encoder = loadModel(w.models / "AudioEncoder.mlmodelc");
  DictionaryFeatureProvider a, b;
  a.set("melspectrogram_features", melOf(config, DataType::float16));
  MultiArray other = melOf(config, DataType::float16);
  other.setValue(0, 3.0);
  b.set("melspectrogram_features", other);
  auto first = encoder->prediction(a);
  const auto before = first->featureValue("encoder_output_embeds")->toFloats();
  auto second = encoder->prediction(b);
  // The output buffer is reused only once nobody holds it; here the first result is still held.
  EXPECT_EQ(first->featureValue("encoder_output_embeds")->toFloats(), before);
  EXPECT_NE(second->featureValue("encoder_output_embeds")->toFloats(), before);
}

TEST(WhisperEncoder, RejectsMelOfAnotherSizeOrType) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto encoder = loadModel(w.models / "AudioEncoder.mlmodelc");
  struct Case {
    const char* name;
    MultiArray mel;
    const char* error;
  };
  const Case cases[] = {
      {"other mel count", MultiArray({1, config.melBins + 1, 1, 2 * config.sourcePositions}, DataType::float16),
       "input feature 'melspectrogram_features' has shape"},
      {"integers", MultiArray({1, config.melBins, 1, 2 * config.sourcePositions}, DataType::int32),
       "input feature 'melspectrogram_features' holds int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictionaryFeatureProvider in;
    in.set("melspectrogram_features", c.mel);
    try {
      (void)encoder->prediction(in);
      ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
