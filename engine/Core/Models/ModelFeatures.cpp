/*
 * Answers lookups of model features by name and unpacks what a prediction returns. Input records
 * map each name to the address of their own member, so a pointer they hand out is good only while
 * the record lives; output records pass the lookup on to the provider they hold. Output
 * constructors that take arrays first pack them into a dictionary provider, so a record built by
 * hand and one wrapping a prediction are read through the same accessors.
 */
#include "engine/Core/Models/ModelFeatures.h"

#include "platform/ml/ModelError.h"

namespace quindle::engine {

using platform::ml::DictionaryFeatureProvider;

std::set<std::string> MelSpectrogramInput::featureNames() const { return {"audio"}; }
const MultiArray* MelSpectrogramInput::featureArray(std::string_view name) const {
  if (name == "audio") return &audio;
  return nullptr;
}

std::set<std::string> AudioEncoderInput::featureNames() const { return {"melspectrogram_features"}; }
const MultiArray* AudioEncoderInput::featureArray(std::string_view name) const {
  if (name == "melspectrogram_features") return &melspectrogram_features;
  return nullptr;
}

// This list and the branches of featureArray must stay in step: a name listed here without a
// branch there would be announced but read as null.
std::set<std::string> TextDecoderInput::featureNames() const {
  return {"input_ids",
          "cache_length",
          "key_cache",
          "value_cache",
          "kv_cache_update_mask",
          "encoder_output_embeds",
          "decoder_key_padding_mask"};
}
const MultiArray* TextDecoderInput::featureArray(std::string_view name) const {
  if (name == "input_ids") return &input_ids;
  if (name == "cache_length") return &cache_length;
  if (name == "key_cache") return &key_cache;
  if (name == "value_cache") return &value_cache;
  if (name == "kv_cache_update_mask") return &kv_cache_update_mask;
  if (name == "encoder_output_embeds") return &encoder_output_embeds;
  if (name == "decoder_key_padding_mask") return &decoder_key_padding_mask;
  return nullptr;
}

std::set<std::string> TextDecoderCachePrefillInput::featureNames() const { return {"task", "language"}; }
const MultiArray* TextDecoderCachePrefillInput::featureArray(std::string_view name) const {
  if (name == "task") return &task;
  if (name == "language") return &language;
  return nullptr;
}

std::set<std::string> ModelOutput::featureNames() const {
  // A record holding a null provider acts as an empty one: no names here, and null for every
  // lookup below.
  return provider ? provider->featureNames() : std::set<std::string>{};
}
const MultiArray* ModelOutput::featureArray(std::string_view name) const {
  return provider ? provider->featureArray(name) : nullptr;
}
MultiArray ModelOutput::required(std::string_view name) const {
  auto v = featureValue(name);
  // A feature that is absent and one that is present but null count as the same failure, so no
  // caller receives a null array from here.
  if (!v || v->isNull()) throw platform::ml::ModelError("model output '" + std::string(name) + "' is missing");
  return *v;
}

namespace {
std::shared_ptr<const FeatureProvider> dictionary(std::map<std::string, MultiArray, std::less<>> features) {
  return std::make_shared<DictionaryFeatureProvider>(std::move(features));
}
}  // namespace

MelSpectrogramOutput::MelSpectrogramOutput(MultiArray melspectrogram_features)
    : ModelOutput(dictionary({{"melspectrogram_features", std::move(melspectrogram_features)}})) {}

AudioEncoderOutput::AudioEncoderOutput(MultiArray encoder_output_embeds)
    : ModelOutput(dictionary({{"encoder_output_embeds", std::move(encoder_output_embeds)}})) {}

// Only these three features are stored, so alignment_heads_weights reads as absent on a record
// built this way.
TextDecoderOutput::TextDecoderOutput(MultiArray logits, MultiArray key_cache_updates, MultiArray value_cache_updates,
                                     const MultiArray& /*argmax*/)
    : ModelOutput(dictionary({{"logits", std::move(logits)},
                              {"key_cache_updates", std::move(key_cache_updates)},
                              {"value_cache_updates", std::move(value_cache_updates)}})) {}

std::optional<MultiArray> TextDecoderOutput::alignment_heads_weights() const {
  auto v = featureValue("alignment_heads_weights");
  // The same test as in required, but answered with an absent value, because a decoder without
  // these weights is still usable.
  if (!v || v->isNull()) return std::nullopt;
  return v;
}

std::optional<ShapedArray<Float16>> TextDecoderOutput::alignment_heads_weightsShapedArray() const {
  auto v = alignment_heads_weights();
  if (!v) return std::nullopt;
  return ShapedArray<Float16>::from(*v);
}

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(MultiArray key_cache_prefill,
                                                             MultiArray value_cache_prefill)
    : ModelOutput(dictionary({{"key_cache_prefill", std::move(key_cache_prefill)},
                              {"value_cache_prefill", std::move(value_cache_prefill)}})) {}

}  // namespace quindle::engine
