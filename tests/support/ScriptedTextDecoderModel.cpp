/*
 * Answers decoder and prefill predictions from callbacks and the input's cache position, with no
 * weights. The static descriptions hand the Model base the feature names, types and shapes, and
 * predictValidated builds outputs under the same names and shapes, so both must change together. A
 * decoder prediction reads position and token, runs the hook, logs the step, then fills logits and
 * cache updates. The step log is shared between predictions and steps(), under the mutex.
 */
#include "tests/support/ScriptedTextDecoderModel.h"

#include "platform/ml/FeatureProvider.h"

namespace quindle::testsupport {

using platform::ml::DataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureDescription;
using platform::ml::Float16;
using platform::ml::ModelDescription;
using platform::ml::MultiArray;

namespace {

// The declared type is also the single accepted one, so a description lists no alternative input
// types.
FeatureDescription feature(std::string name, DataType type, std::vector<int> shape, bool optional = false) {
  FeatureDescription f;
  f.name = std::move(name);
  f.type = type;
  f.shape = std::move(shape);
  f.accepts = {type};
  f.optional = optional;
  return f;
}

std::vector<float> floatsOf(const MultiArray& a) { return a.toFloats(); }

}  // namespace

ModelDescription ScriptedTextDecoderModel::description(const ScriptedDecoderSizes& s) {
  ModelDescription d;
  d.architecture = "scripted-decoder";
  d.inputs = {feature("input_ids", DataType::int32, {1}),
              feature("cache_length", DataType::int32, {1}),
              feature("key_cache", DataType::float16, {1, s.embed, 1, s.cacheLength}),
              feature("value_cache", DataType::float16, {1, s.embed, 1, s.cacheLength}),
              feature("kv_cache_update_mask", DataType::int32, {1, s.cacheLength}),
              feature("encoder_output_embeds", DataType::float16, {1, s.embed, 1, s.window}),
              feature("decoder_key_padding_mask", DataType::float16, {1, s.cacheLength})};
  d.outputs = {feature("logits", DataType::float16, {1, 1, s.vocabulary}),
               feature("key_cache_updates", DataType::float16, {1, s.embed, 1, 1}),
               feature("value_cache_updates", DataType::float16, {1, s.embed, 1, 1})};
  // The same flag decides whether predictValidated sets this output, so the description and the
  // result agree.
  if (s.alignment) d.outputs.push_back(feature("alignment_heads_weights", DataType::float16, {1, s.window}, true));
  return d;
}

ModelDescription ScriptedTextDecoderModel::prefillDescription(const ScriptedDecoderSizes& s, int positions) {
  ModelDescription d;
  d.architecture = "scripted-prefill";
  d.inputs = {feature("task", DataType::int32, {1}), feature("language", DataType::int32, {1})};
  d.outputs = {feature("key_cache_prefill", DataType::float16, {1, s.embed, 1, positions}),
               feature("value_cache_prefill", DataType::float16, {1, s.embed, 1, positions})};
  return d;
}

// The base is built first, so the description comes from the parameter: sizes_ does not exist yet.
ScriptedTextDecoderModel::ScriptedTextDecoderModel(ScriptedDecoderSizes sizes, Choose choose, Shape shape)
    : Model(description(sizes), {}), sizes_(sizes), choose_(std::move(choose)), shape_(std::move(shape)) {}

// Returns a copy made under the lock, so a test can read it while further predictions append.
std::vector<ScriptedStep> ScriptedTextDecoderModel::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

std::unique_ptr<platform::ml::FeatureProvider> ScriptedTextDecoderModel::predictValidated(
    const platform::ml::FeatureProvider& input, const platform::ml::PredictionOptions&) const {
  const int position = static_cast<int>(input.featureValue("cache_length")->value(0));
  const int token = static_cast<int>(input.featureValue("input_ids")->value(0));
  // Called before the lock is taken, so a hook may block or call steps() without deadlock. The
  // current step is not in the log yet.
  if (beforePrediction) beforePrediction(position);
  {
    std::lock_guard lock(mutex_);
    // The masks are copied out as floats, so the record does not depend on the input arrays after
    // the call.
    steps_.push_back({position, token, floatsOf(*input.featureValue("decoder_key_padding_mask")),
                      floatsOf(*input.featureValue("kv_cache_update_mask"))});
  }
  std::vector<float> row(static_cast<std::size_t>(sizes_.vocabulary), -10.0f);
  const int chosen = choose_(position, token);
  // A choice outside the vocabulary, such as -1, leaves the row flat at -10, with no token
  // favoured. Otherwise the peak leads by 20.
  if (chosen >= 0 && chosen < sizes_.vocabulary) row[static_cast<std::size_t>(chosen)] = 10.0f;
  // The callback gets the row by reference and must leave at least `vocabulary` entries, since the
  // loop below reads that many.
  if (shape_) shape_(position, token, row);

  MultiArray logits({1, 1, sizes_.vocabulary}, DataType::float16);
  for (int i = 0; i < sizes_.vocabulary; ++i) logits.data<Float16>()[i] = Float16(row[static_cast<std::size_t>(i)]);
  MultiArray keys({1, sizes_.embed, 1, 1}, DataType::float16);
  MultiArray values({1, sizes_.embed, 1, 1}, DataType::float16);
  // Position 4 gives keys of 5 and values of -5. The added one tells position 0 from a zeroed
  // cache, and the sign tells keys from values.
  keys.fill(static_cast<double>(position + 1));
  values.fill(static_cast<double>(-(position + 1)));
  auto out = std::make_unique<DictionaryFeatureProvider>();
  out->set("logits", logits);
  out->set("key_cache_updates", keys);
  out->set("value_cache_updates", values);
  if (sizes_.alignment) {
    MultiArray weights({1, sizes_.window}, DataType::float16);
    // The whole part carries the position and the hundredths the window column: position 3, column
    // 7 gives about 3.07 in float16.
    for (int j = 0; j < sizes_.window; ++j) weights.setValue(j, position + j / 100.0);
    out->set("alignment_heads_weights", weights);
  }
  return out;
}

ScriptedPrefillModel::ScriptedPrefillModel(ScriptedDecoderSizes sizes, int positions)
    : Model(ScriptedTextDecoderModel::prefillDescription(sizes, positions), {}), sizes_(sizes), positions_(positions) {}

std::unique_ptr<platform::ml::FeatureProvider> ScriptedPrefillModel::predictValidated(
    const platform::ml::FeatureProvider& input, const platform::ml::PredictionOptions&) const {
  lastTask = static_cast<int>(input.featureValue("task")->value(0));
  lastLanguage = static_cast<int>(input.featureValue("language")->value(0));
  MultiArray keys({1, sizes_.embed, 1, positions_}, DataType::float16);
  MultiArray values({1, sizes_.embed, 1, positions_}, DataType::float16);
  for (int c = 0; c < sizes_.embed; ++c) {
    for (int p = 0; p < positions_; ++p) {
      // Each channel's positions lie together: with 4 positions, channel 2 and position 1 land at
      // index 9. The cast widens before multiplying, so the index cannot overflow int.
      keys.setValue(static_cast<std::int64_t>(c) * positions_ + p, 100 + lastTask);
      values.setValue(static_cast<std::int64_t>(c) * positions_ + p, 200 + p);
    }
  }
  auto out = std::make_unique<DictionaryFeatureProvider>();
  out->set("key_cache_prefill", keys);
  out->set("value_cache_prefill", values);
  return out;
}

}  // namespace quindle::testsupport
