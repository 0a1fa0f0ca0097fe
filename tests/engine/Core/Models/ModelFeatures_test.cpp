/*
 * Exercises the typed records that stand between the engine and a model's named features. Input
 * records are built from arrays and then asked for values by string name; output records wrap
 * either loose arrays or a feature provider and hand back typed fields. Where a record must pass
 * an array through, the tests compare storage and not contents, so a copy holding equal numbers
 * would fail. An output the model may leave out reads as empty, while a required one that is
 * absent raises a ModelError.
 */
#include "engine/Core/Models/ModelFeatures.h"

#include <gtest/gtest.h>

#include "platform/ml/ModelError.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::DictionaryFeatureProvider;

// Half precision is the default element type, so the calls below name a type just for their int32
// and float32 arrays.
MultiArray arr(std::vector<int> shape, DataType t = DataType::float16) { return MultiArray(std::move(shape), t); }

TEST(ModelFeatures, InputRecordsListAndFindTheirExactNames) {
  MultiArray audio = arr({480000}, DataType::float32);
  MelSpectrogramInput mel(audio);
  EXPECT_EQ(mel.featureNames(), (std::set<std::string>{"audio"}));
  ASSERT_TRUE(mel.featureValue("audio"));
  EXPECT_TRUE(mel.featureValue("audio")->sharesStorageWith(audio));
  // Near misses must come back empty without throwing: the lookup neither folds case nor trims
  // spaces.
  for (const char* wrong : {"Audio", "audio ", "", "melspectrogram_features"}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(mel.featureValue(wrong));
  }

  TextDecoderInput dec(arr({1}, DataType::int32), arr({1}, DataType::int32), arr({1, 8, 1, 4}), arr({1, 8, 1, 4}),
                       arr({1, 4}, DataType::int32), arr({1, 8, 1, 10}), arr({1, 4}));
  EXPECT_EQ(dec.featureNames(),
            (std::set<std::string>{"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask",
                                   "encoder_output_embeds", "decoder_key_padding_mask"}));
  // Fields are public and may be reassigned after construction. The lookup has to read the field
  // at call time; a name-to-array map filled in the constructor would still return the old cache
  // here.
  MultiArray replacement = arr({1, 8, 1, 4});
  dec.key_cache = replacement;
  EXPECT_TRUE(dec.featureValue("key_cache")->sharesStorageWith(replacement));

  TextDecoderCachePrefillInput prefill(arr({1}, DataType::int32), arr({1}, DataType::int32));
  EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"task", "language"}));
}

TEST(ModelFeatures, ShapedConstructorsMakeArraysOfTheRecordsTypes) {
  ShapedArray<float> audio{{3}, {1.f, 2.f, 3.f}};
  MelSpectrogramInput mel(audio);
  EXPECT_EQ(mel.audio.dataType(), DataType::float32);
  EXPECT_EQ(mel.audio.toFloats(), (std::vector<float>{1, 2, 3}));
  TextDecoderCachePrefillInput prefill(ShapedArray<std::int32_t>{{1}, {1}}, ShapedArray<std::int32_t>{{1}, {50261}});
  EXPECT_EQ(prefill.language.dataType(), DataType::int32);
  EXPECT_EQ(prefill.language.value(0), 50261);
}

TEST(ModelFeatures, DecoderOutputBuiltFromArraysHasNoAlignmentWeights) {
  MultiArray logits = arr({1, 1, 5});
  logits.setValue(3, 2.5);
  TextDecoderOutput out(logits, arr({1, 8, 1, 1}), arr({1, 8, 1, 1}), arr({1}, DataType::int32));
  EXPECT_EQ(out.featureNames(), (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
  EXPECT_FALSE(out.alignment_heads_weights());
  EXPECT_FALSE(out.alignment_heads_weightsShapedArray());
  // The leading axes have length 1, so flat index 3 is the fourth entry of the last axis. 2.5 is
  // exact in half precision, which allows an exact comparison.
  EXPECT_EQ(out.logitsShapedArray().scalars[3].toFloat(), 2.5f);
  EXPECT_EQ(out.logitsShapedArray().shape, (std::vector<int>{1, 1, 5}));
}

TEST(ModelFeatures, OutputsWrapAPredictionsProvider) {
  auto provider = std::make_shared<DictionaryFeatureProvider>();
  provider->set("logits", arr({1, 1, 5}));
  provider->set("key_cache_updates", arr({1, 8, 1, 1}));
  provider->set("value_cache_updates", arr({1, 8, 1, 1}));
  TextDecoderOutput withoutAlignment(provider);
  EXPECT_NO_THROW((void)withoutAlignment.logits());
  EXPECT_NO_THROW((void)withoutAlignment.value_cache_updates());
  EXPECT_FALSE(withoutAlignment.alignment_heads_weights());
  // Adding the optional entry to the same provider makes a new record report it, so the absence
  // above came from the data and is not fixed by the type.
  provider->set("alignment_heads_weights", arr({1, 10}));
  EXPECT_TRUE(TextDecoderOutput(provider).alignment_heads_weights());

  AudioEncoderOutput empty(std::make_shared<DictionaryFeatureProvider>());
  try {
    (void)empty.encoder_output_embeds();
    // FAIL returns from the test body, so the mel check after the try block is skipped if nothing
    // is thrown.
    FAIL() << "a missing output must be reported";
  } catch (const platform::ml::ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("encoder_output_embeds"), std::string::npos);
  }
  EXPECT_THROW((void)MelSpectrogramOutput(std::make_shared<DictionaryFeatureProvider>()).melspectrogramFeatures(),
               platform::ml::ModelError);
}

}  // namespace
}  // namespace quindle::engine
