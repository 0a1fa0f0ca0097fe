/*
 * Turns a description's JSON parameters into a checked WhisperParameters and back, and derives
 * from them the feature lists of the encoder, decoder and prefill. A network parses first, builds
 * its lists from the result and passes them to checkFeatures, as the prefill does, so the shapes
 * rest on values that have passed the range checks. The architecture string picks which keys are
 * read and written. The functions share no state, and what they refuse is thrown as ModelError.
 */
#include "platform/ml/whisper/WhisperParameters.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.h"

namespace quindle::platform::ml::whisper {

namespace {

using Json = nlohmann::json;

// A negative fallback marks the key as required; a fallback of zero or more is returned as it is,
// without the range check below.
int positiveInt(const Json& params, const char* key, int fallback = -1) {
  auto it = params.find(key);
  if (it == params.end()) {
    if (fallback >= 0) return fallback;
    throw ModelError(std::string("model parameter '") + key + "' is missing");
  }
  // The type is tested first because get on a string would throw the JSON library's own exception.
  // The value is then bounded as 64 bits, so the narrowing to int cannot wrap: 1 to 16777216 pass,
  // while 0, -3 and 2.0 are refused.
  if (!it->is_number_integer() || it->get<std::int64_t>() <= 0 || it->get<std::int64_t>() > (1 << 24))
    throw ModelError(std::string("model parameter '") + key + "' must be a positive integer, not " + it->dump());
  return it->get<int>();
}

// The feature's own type goes first into the accepted types, so callers pass just the additional
// ones the network can convert from.
FeatureDescription describedFeature(std::string name, DataType type, std::vector<int> shape,
                                    std::vector<DataType> accepts = {}, bool optional = false) {
  FeatureDescription f;
  f.name = std::move(name);
  f.type = type;
  f.shape = std::move(shape);
  f.accepts = {type};
  for (DataType t : accepts) f.accepts.push_back(t);
  f.optional = optional;
  return f;
}

std::string shapeListText(const std::vector<int>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// Compares by name, so the order of the two lists does not matter. The first pass finds wanted
// features that are absent or differ in type or shape, the second finds described features nobody
// wants. The optional flag is not compared: a feature in the wanted list must be described even
// when it is optional.
void checkList(const std::vector<FeatureDescription>& have, const std::vector<FeatureDescription>& want,
               const char* kind) {
  for (const auto& w : want) {
    const FeatureDescription* h = nullptr;
    for (const auto& f : have)
      if (f.name == w.name) h = &f;
    if (h == nullptr) throw ModelError(std::string(kind) + " feature '" + w.name + "' is not described");
    if (h->type != w.type || h->shape != w.shape)
      throw ModelError(std::string(kind) + " feature '" + w.name + "' is described as " + dataTypeName(h->type) + " " +
                       shapeListText(h->shape) + ", the network has " + dataTypeName(w.type) + " " +
                       shapeListText(w.shape));
    // The description may accept fewer types than the network reads, but not more: a type let in
    // here that the network has no conversion for would otherwise surface at prediction time.
    for (DataType t : h->accepts) {
      bool handled = false;
      for (DataType a : w.accepts) handled = handled || a == t;
      if (!handled)
        throw ModelError(std::string(kind) + " feature '" + w.name + "' accepts " + dataTypeName(t) +
                         ", which the network cannot read");
    }
  }
  for (const auto& f : have) {
    bool known = false;
    for (const auto& w : want) known = known || w.name == f.name;
    if (!known) throw ModelError(std::string(kind) + " feature '" + f.name + "' is unknown to the network");
  }
}

// Rows of the key and value caches: every decoder layer's d_model rows, stacked. Each size alone is
// bounded; their product must still be a shape's side.
int cacheRows(const WhisperParameters& p) {
  // Parsed sizes are at most 2^24 each, so the product stays within 2^48 and cannot overflow 64
  // bits. Four layers of 384 give 1536 rows.
  const std::int64_t rows = std::int64_t{p.decoderLayers} * p.dModel;
  if (rows > std::numeric_limits<int>::max())
    throw ModelError("model parameters 'decoder_layers' (" + std::to_string(p.decoderLayers) + ") and 'd_model' (" +
                     std::to_string(p.dModel) + ") make " + std::to_string(rows) +
                     " cache rows, more than a feature's side holds");
  return static_cast<int>(rows);
}

}  // namespace

// Fields that the architecture does not use keep their defaults. The order of reading matters in
// places: weight_form comes before weight_block, and the layer and head counts come before the
// alignment heads that are checked against them.
WhisperParameters WhisperParameters::parse(const std::string& json, const std::string& architecture) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object,
  // so bad syntax and a wrong top-level type end in the same ModelError.
  const Json params = Json::parse(json, nullptr, false);
  if (!params.is_object()) throw ModelError("model parameters are not a JSON object");
  WhisperParameters p;
  p.dModel = positiveInt(params, "d_model");
  if (auto it = params.find("weight_form"); it != params.end()) {
    if (!it->is_string() || (it->get<std::string>() != "float16" && it->get<std::string>() != "int8"))
      throw ModelError("model parameter 'weight_form' must be \"float16\" or \"int8\", not " + it->dump());
    p.weightForm = it->get<std::string>();
  }
  // An explicit 0 is refused; one scale per output channel is asked for by leaving the key out.
  // The multiple of 16 matches what WeightReader demands of its scale block, so a bad block is
  // reported by its parameter name before weights are read.
  if (auto it = params.find("weight_block"); it != params.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0 || it->get<std::int64_t>() % 16 != 0 ||
        it->get<std::int64_t>() > (1 << 20))
      throw ModelError("model parameter 'weight_block' must be a positive multiple of 16, not " + it->dump());
    if (p.weightForm != "int8") throw ModelError("model parameter 'weight_block' needs 'weight_form' \"int8\"");
    p.weightBlock = static_cast<int>(it->get<std::int64_t>());
  }
  if (architecture == "whisper-encoder") {
    p.encoderLayers = positiveInt(params, "encoder_layers");
    p.encoderHeads = positiveInt(params, "encoder_attention_heads");
    p.encoderFfn = positiveInt(params, "encoder_ffn_dim");
    p.melBins = positiveInt(params, "num_mel_bins");
    p.sourcePositions = positiveInt(params, "max_source_positions");
    // The heads split d_model into equal runs, so a remainder would leave rows without a head: 384
    // over 6 heads gives 64 each, 384 over 5 is refused.
    if (p.dModel % p.encoderHeads != 0)
      throw ModelError("model parameter 'encoder_attention_heads' (" + std::to_string(p.encoderHeads) +
                       ") does not divide 'd_model' (" + std::to_string(p.dModel) + ")");
  } else {
    p.decoderLayers = positiveInt(params, "decoder_layers");
    p.vocabulary = positiveInt(params, "vocab_size");
    // This branch serves the prefill too, which needs just these three sizes and d_model for its
    // cache shapes and its language check. A missing cache length means 224 positions.
    p.cacheLength = positiveInt(params, "kv_cache_length", 224);
    if (architecture == "whisper-decoder") {
      p.decoderHeads = positiveInt(params, "decoder_attention_heads");
      p.decoderFfn = positiveInt(params, "decoder_ffn_dim");
      p.sourcePositions = positiveInt(params, "max_source_positions");
      p.targetPositions = positiveInt(params, "max_target_positions");
      if (p.dModel % p.decoderHeads != 0)
        throw ModelError("model parameter 'decoder_attention_heads' (" + std::to_string(p.decoderHeads) +
                         ") does not divide 'd_model' (" + std::to_string(p.dModel) + ")");
      // A cache position also picks a positional embedding, so a longer cache would reach past the
      // end of that table. The default of 224 therefore needs at least 224 target positions.
      if (p.cacheLength > p.targetPositions)
        throw ModelError("model parameter 'kv_cache_length' (" + std::to_string(p.cacheLength) +
                         ") exceeds 'max_target_positions' (" + std::to_string(p.targetPositions) + ")");
      if (auto it = params.find("alignment_heads"); it != params.end()) {
        if (!it->is_array()) throw ModelError("model parameter 'alignment_heads' must be a list of [layer, head]");
        for (const Json& pair : *it) {
          // The size is checked before the elements are indexed, and the bounds are tested in 64
          // bits before the casts. With 4 layers of 6 heads, [3, 5] is the last valid pair and [4,
          // 0] is refused.
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer())
            throw ModelError("model parameter 'alignment_heads' holds " + pair.dump() + ", not [layer, head]");
          const auto layer = pair[0].get<std::int64_t>(), head = pair[1].get<std::int64_t>();
          if (layer < 0 || layer >= p.decoderLayers || head < 0 || head >= p.decoderHeads)
            throw ModelError("model parameter 'alignment_heads' names " + pair.dump() + ", outside " +
                             std::to_string(p.decoderLayers) + " layers of " + std::to_string(p.decoderHeads) +
                             " heads");
          p.alignmentHeads.emplace_back(static_cast<int>(layer), static_cast<int>(head));
        }
      }
      if (auto it = params.find("output_projection"); it != params.end()) {
        if (!it->is_string()) throw ModelError("model parameter 'output_projection' must be a tensor name");
        p.outputProjection = it->get<std::string>();
      }
    }
  }
  return p;
}

// Writes keys that parse reads back for the same architecture. The JSON library keeps object keys
// sorted, so equal parameters give equal text, and weightKey relies on that.
std::string WhisperParameters::toJson(const std::string& architecture) const {
  Json j = {{"d_model", dModel}};
  // The default form is left out, so its text equals that of a description that never named a
  // form. The prefill holds no matrices, so neither weight key is written for it.
  if (weightForm != "float16" && architecture != "whisper-prefill") j["weight_form"] = weightForm;
  if (weightForm == "int8" && weightBlock > 0 && architecture != "whisper-prefill") j["weight_block"] = weightBlock;
  if (architecture == "whisper-encoder") {
    j["encoder_layers"] = encoderLayers;
    j["encoder_attention_heads"] = encoderHeads;
    j["encoder_ffn_dim"] = encoderFfn;
    j["num_mel_bins"] = melBins;
    j["max_source_positions"] = sourcePositions;
  } else {
    j["decoder_layers"] = decoderLayers;
    j["vocab_size"] = vocabulary;
    j["kv_cache_length"] = cacheLength;
    if (architecture == "whisper-decoder") {
      j["decoder_attention_heads"] = decoderHeads;
      j["decoder_ffn_dim"] = decoderFfn;
      j["max_source_positions"] = sourcePositions;
      j["max_target_positions"] = targetPositions;
      // Starting from an explicit array makes an empty list come out as [], where a default JSON
      // value would be null and parse would refuse it.
      Json heads = Json::array();
      for (auto [l, h] : alignmentHeads) heads.push_back({l, h});
      j["alignment_heads"] = heads;
      if (!outputProjection.empty()) j["output_projection"] = outputProjection;
    }
  }
  return j.dump();
}

// Two mel frames go in for one encoder position, the convolutions halving the rate: 1500 positions
// take 3000 frames.
std::vector<FeatureDescription> encoderInputs(const WhisperParameters& p) {
  return {describedFeature("melspectrogram_features", DataType::float16, {1, p.melBins, 1, 2 * p.sourcePositions},
                           {DataType::float32})};
}

std::vector<FeatureDescription> encoderOutputs(const WhisperParameters& p) {
  return {describedFeature("encoder_output_embeds", DataType::float16, {1, p.dModel, 1, p.sourcePositions})};
}

// Both caches have one column per position, and the two masks have one entry per position, so all
// four share the cache length s. The 16-bit inputs can also be given as 32-bit floats, and the
// update mask in either float type.
std::vector<FeatureDescription> decoderInputs(const WhisperParameters& p) {
  const int e = cacheRows(p), s = p.cacheLength;
  return {describedFeature("input_ids", DataType::int32, {1}),
          describedFeature("cache_length", DataType::int32, {1}),
          describedFeature("key_cache", DataType::float16, {1, e, 1, s}, {DataType::float32}),
          describedFeature("value_cache", DataType::float16, {1, e, 1, s}, {DataType::float32}),
          describedFeature("kv_cache_update_mask", DataType::int32, {1, s}, {DataType::float16, DataType::float32}),
          describedFeature("encoder_output_embeds", DataType::float16, {1, p.dModel, 1, p.sourcePositions},
                           {DataType::float32}),
          describedFeature("decoder_key_padding_mask", DataType::float16, {1, s}, {DataType::float32})};
}

// The updates have the rows of the caches but a single position, since one prediction adds one
// token. The alignment output is listed just when heads are named; without any there is nothing to
// average.
std::vector<FeatureDescription> decoderOutputs(const WhisperParameters& p) {
  const int e = cacheRows(p);
  std::vector<FeatureDescription> out{describedFeature("logits", DataType::float16, {1, 1, p.vocabulary}),
                                      describedFeature("key_cache_updates", DataType::float16, {1, e, 1, 1}),
                                      describedFeature("value_cache_updates", DataType::float16, {1, e, 1, 1})};
  if (!p.alignmentHeads.empty())
    out.push_back(describedFeature("alignment_heads_weights", DataType::float16, {1, p.sourcePositions}, {}, true));
  return out;
}

std::vector<FeatureDescription> prefillInputs(const WhisperParameters&) {
  return {describedFeature("task", DataType::int32, {1}), describedFeature("language", DataType::int32, {1})};
}

std::vector<FeatureDescription> prefillOutputs(const WhisperParameters& p) {
  // No positions: see WhisperPrefill.h for why the prefill fills none.
  const int e = cacheRows(p);
  // The rows still match the decoder's caches although the last side is 0, so the arrays fit that
  // layout while holding no elements.
  return {describedFeature("key_cache_prefill", DataType::float16, {1, e, 1, 0}),
          describedFeature("value_cache_prefill", DataType::float16, {1, e, 1, 0})};
}

// Inputs are checked first, so with faults in both lists the input one is reported.
void checkFeatures(const ModelDescription& description, const std::vector<FeatureDescription>& inputs,
                   const std::vector<FeatureDescription>& outputs) {
  checkList(description.inputs, inputs, "input");
  checkList(description.outputs, outputs, "output");
}

}  // namespace quindle::platform::ml::whisper
