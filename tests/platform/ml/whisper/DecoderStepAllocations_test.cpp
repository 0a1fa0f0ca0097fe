// A warm decoder step through the real runtime allocates nothing: the outputs go into arrays the caller
// holds (or arrays the model reuses), the inputs are read in place and the parallel loops refer to their
// bodies. Counted with the program's own operator new, on every thread of the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ThreadPool.h"
#include "tests/support/HeapAllocations.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::heapAllocations;

constexpr int kPositions = 224;

// The decoder's inputs as a decoding loop keeps them: one set of arrays changed in place at every step.
struct StepInputs {
  StepInputs(const CheckpointConfig& c)
      : ids({1}, DataType::int32),
        length({1}, DataType::int32),
        keys({1, c.decoderLayers * c.dModel, 1, kPositions}, DataType::float16),
        values({1, c.decoderLayers * c.dModel, 1, kPositions}, DataType::float16),
        update({1, kPositions}, DataType::int32),
        padding({1, kPositions}, DataType::float16),
        encoder({1, c.dModel, 1, c.sourcePositions}, DataType::float16) {
    padding.fill(-10000.0);
    for (std::int64_t i = 0; i < encoder.count(); ++i) encoder.setValue(i, 0.01 * static_cast<double>(i % 97) - 0.4);
    provider.set("input_ids", ids);
    provider.set("cache_length", length);
    provider.set("key_cache", keys);
    provider.set("value_cache", values);
    provider.set("kv_cache_update_mask", update);
    provider.set("encoder_output_embeds", encoder);
    provider.set("decoder_key_padding_mask", padding);
  }

  // Position t takes token `token`: opened, marked for the update.
  void advanceTo(int t, int token) {
    ids.setValue(0, token);
    length.setValue(0, t);
    if (t > 0) update.setValue(t - 1, 0);
    update.setValue(t, 1);
    padding.setValue(t, 0);
  }

  // The step's new keys and values into column t, as the engine's cache update does.
  void keep(const FeatureProvider& out, int t) {
    const MultiArray& k = *out.featureArray("key_cache_updates");
    const MultiArray& v = *out.featureArray("value_cache_updates");
    for (int c = 0; c < k.shape()[1]; ++c) {
      keys.data<Float16>()[keys.offsetOf({0, c, 0, t})] = k.data<Float16>()[k.offsetOf({0, c, 0, 0})];
      values.data<Float16>()[values.offsetOf({0, c, 0, t})] = v.data<Float16>()[v.offsetOf({0, c, 0, 0})];
    }
  }

  MultiArray ids, length, keys, values, update, padding, encoder;
  DictionaryFeatureProvider provider;
};

PredictionOptions backingsFor(const Model& model) {
  PredictionOptions options;
  for (const auto& f : model.modelDescription().outputs)
    options.outputBackings.emplace(f.name, MultiArray(f.shape, f.type));
  return options;
}

std::vector<std::uint16_t> halfBits(const MultiArray& a) {
  std::vector<std::uint16_t> bits(static_cast<std::size_t>(a.count()));
  std::memcpy(bits.data(), a.rawData(), bits.size() * 2);
  return bits;
}

TEST(DecoderStepAllocations, WarmStepsAllocateNothingAndMatchTheAllocatingForm) {
  const auto config = testsupport::smallWhisperConfig();
  const testsupport::ImportedWhisper whisper(config);
  ModelConfiguration configuration;
  configuration.threadPool = std::make_shared<ThreadPool>(3);
  const auto decoder = loadModel(whisper.models / "TextDecoder.mlmodelc", configuration);
  // A second instance predicts each step through the allocating form, so neither sees the other's arrays.
  const auto reference = loadModel(whisper.models / "TextDecoder.mlmodelc", configuration);

  struct Case {
    const char* name;
    bool backings;
  };
  for (const Case& c : {Case{"into the caller's arrays", true}, Case{"into arrays the model reuses", false}}) {
    SCOPED_TRACE(c.name);
    StepInputs in(config);
    const PredictionOptions options = c.backings ? backingsFor(*decoder) : PredictionOptions{};
    DictionaryFeatureProvider out;
    constexpr int kWarm = 3, kSteps = 20;
    std::vector<std::uint64_t> perStep;
    for (int t = 0; t < kWarm + kSteps; ++t) {
      in.advanceTo(t, 7 + 11 * t);
      const auto expected = reference->prediction(in.provider);
      const std::uint64_t before = heapAllocations();
      decoder->prediction(in.provider, out, options);
      perStep.push_back(heapAllocations() - before);
      in.keep(out, t);
      ASSERT_EQ(halfBits(*out.featureArray("logits")), halfBits(*expected->featureArray("logits"))) << "step " << t;
      ASSERT_EQ(halfBits(*out.featureArray("alignment_heads_weights")),
                halfBits(*expected->featureArray("alignment_heads_weights")))
          << "step " << t;
      if (c.backings) {
        EXPECT_TRUE(out.featureArray("logits")->sharesStorageWith(options.outputBackings.find("logits")->second));
      }
    }
    const std::vector<std::uint64_t> warm(perStep.begin() + kWarm, perStep.end());
    EXPECT_EQ(warm, std::vector<std::uint64_t>(kSteps, 0));
    EXPECT_EQ(out.featureNames(),
              (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates", "alignment_heads_weights"}));
  }
}

TEST(DecoderStepAllocations, AnOutputTheCallerStillHoldsIsNeverOverwritten) {
  const auto config = testsupport::smallWhisperConfig();
  const testsupport::ImportedWhisper whisper(config);
  const auto decoder = loadModel(whisper.models / "TextDecoder.mlmodelc");
  StepInputs in(config);
  DictionaryFeatureProvider out;
  in.advanceTo(0, 5);
  decoder->prediction(in.provider, out);
  const MultiArray kept = *out.featureArray("logits");
  const auto keptBits = halfBits(kept);
  in.keep(out, 0);
  in.advanceTo(1, 9);
  decoder->prediction(in.provider, out);
  EXPECT_FALSE(out.featureArray("logits")->sharesStorageWith(kept));
  EXPECT_EQ(halfBits(kept), keptBits);
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
