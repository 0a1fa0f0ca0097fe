// Small Whisper checkpoints for tests: a generated checkpoint with random weights in a temporary folder,
// imported into compiled-model folders, plus helpers that drive the decoder through its cache protocol.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ml/Model.h"
#include "platform/ml/whisper/CheckpointGenerator.h"

namespace quindle::testsupport {

// A few dozen kilobytes of weights: every size small and distinct, so a swapped dimension shows.
[[nodiscard]] platform::ml::whisper::CheckpointConfig smallWhisperConfig();

// A temporary folder removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Generates the checkpoint into <temp>/checkpoint and imports it into <temp>/models.
struct ImportedWhisper {
  explicit ImportedWhisper(const platform::ml::whisper::CheckpointConfig& config, std::uint64_t seed = 7);
  TempFolder temp;
  std::filesystem::path checkpoint;
  std::filesystem::path models;
};

// The decoder's working tensors as the engine keeps them between steps.
struct DecoderState {
  DecoderState(int cacheWidth, int cacheLength, platform::ml::DataType cacheType = platform::ml::DataType::float16);
  platform::ml::MultiArray keyCache, valueCache, updateMask, paddingMask;
  // Feeds `token` at position t: opens positions 0..t, marks t for the update, predicts, and writes the
  // returned keys and values into column t. Returns the prediction's outputs.
  std::unique_ptr<platform::ml::FeatureProvider> step(const platform::ml::Model& decoder, int token, int t,
                                                      const platform::ml::MultiArray& encoderOutput,
                                                      const platform::ml::PredictionOptions& options = {});
  // The decoder's preparation of a window with `encoderOutput`, as the engine makes it before its first step.
  std::shared_ptr<const platform::ml::PreparedInputs> prepare(const platform::ml::Model& decoder,
                                                              const platform::ml::MultiArray& encoderOutput);

 private:
  platform::ml::DictionaryFeatureProvider inputs(int token, int t, const platform::ml::MultiArray& encoderOutput);
};

// Row-major float values of any array.
[[nodiscard]] std::vector<float> floatsOf(const platform::ml::MultiArray& array);

// sqrt(sum (a-b)^2 / sum b^2): the error of `a` relative to the size of `b`.
[[nodiscard]] double relativeError(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace quindle::testsupport
