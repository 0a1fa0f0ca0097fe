#include "tests/support/WhisperCheckpoints.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace quindle::testsupport {

using namespace platform::ml;

whisper::CheckpointConfig smallWhisperConfig() {
  whisper::CheckpointConfig c;
  c.dModel = 32;
  c.encoderLayers = 2;
  c.encoderHeads = 4;
  c.encoderFfn = 48;
  c.decoderLayers = 2;
  c.decoderHeads = 2;
  c.decoderFfn = 80;
  c.melBins = 12;
  c.sourcePositions = 20;
  c.targetPositions = 448;
  c.vocabulary = 333;
  c.alignmentHeads = {{1, 0}, {1, 1}, {0, 1}};
  return c;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quindle-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ImportedWhisper::ImportedWhisper(const whisper::CheckpointConfig& config, std::uint64_t seed)
    : checkpoint(temp.path() / "checkpoint"), models(temp.path() / "models") {
  whisper::generateCheckpoint(config, seed, checkpoint);
  whisper::importCheckpoint(checkpoint, models);
}

DecoderState::DecoderState(int cacheWidth, int cacheLength, DataType cacheType)
    : keyCache({1, cacheWidth, 1, cacheLength}, cacheType),
      valueCache({1, cacheWidth, 1, cacheLength}, cacheType),
      updateMask({1, cacheLength}, DataType::int32),
      paddingMask({1, cacheLength}, DataType::float16) {
  paddingMask.fill(-10000.0);
}

DictionaryFeatureProvider DecoderState::inputs(int token, int t, const MultiArray& encoderOutput) {
  MultiArray ids({1}, DataType::int32), length({1}, DataType::int32);
  ids.setValue(0, token);
  length.setValue(0, t);
  updateMask.fill(0.0);
  updateMask.setValue(t, 1);
  for (int p = 0; p <= t; ++p) paddingMask.setValue(p, 0);
  DictionaryFeatureProvider in;
  in.set("input_ids", ids);
  in.set("cache_length", length);
  in.set("key_cache", keyCache);
  in.set("value_cache", valueCache);
  in.set("kv_cache_update_mask", updateMask);
  in.set("encoder_output_embeds", encoderOutput);
  in.set("decoder_key_padding_mask", paddingMask);
  return in;
}

std::shared_ptr<const PreparedInputs> DecoderState::prepare(const Model& decoder, const MultiArray& encoderOutput) {
  return decoder.prepare(inputs(0, 0, encoderOutput));
}

std::unique_ptr<FeatureProvider> DecoderState::step(const Model& decoder, int token, int t,
                                                    const MultiArray& encoderOutput, const PredictionOptions& options) {
  auto out = decoder.prediction(inputs(token, t, encoderOutput), options);
  const MultiArray keys = *out->featureValue("key_cache_updates");
  const MultiArray values = *out->featureValue("value_cache_updates");
  for (int c = 0; c < keys.shape()[1]; ++c) {
    keyCache.setValueAtOffset(keyCache.offsetOf({0, c, 0, t}), keys.valueAtOffset(keys.offsetOf({0, c, 0, 0})));
    valueCache.setValueAtOffset(valueCache.offsetOf({0, c, 0, t}), values.valueAtOffset(values.offsetOf({0, c, 0, 0})));
  }
  return out;
}

std::vector<float> floatsOf(const MultiArray& array) { return array.toFloats(); }

double relativeError(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  double num = 0.0, den = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    num += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    den += static_cast<double>(b[i]) * b[i];
  }
  return std::sqrt(num / std::max(den, 1e-30));
}

}  // namespace quindle::testsupport
