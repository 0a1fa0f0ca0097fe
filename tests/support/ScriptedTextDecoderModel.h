// A text decoder model for tests that answers from a script instead of weights. It has the decoder's
// feature names and shapes (vocabulary V, cache width E, cache length S, window W) and records what
// each prediction received, so tests can check forcing, masks and cache writes.
//
// At cache position t (the "cache_length" input) the logits peak at `script(t, inputToken)` with the
// given log-probability margin; every key and value update holds the value t + 1, so a test can read
// back which position wrote each cache column.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/ml/Model.h"

namespace quindle::testsupport {

struct ScriptedStep {
  int cachePosition;
  int inputToken;
  std::vector<float> paddingMask;  // decoder_key_padding_mask as seen
  std::vector<float> updateMask;   // kv_cache_update_mask as seen
};

struct ScriptedDecoderSizes {
  int vocabulary = 51865;
  int embed = 8;
  int cacheLength = 224;
  int window = 16;
  bool alignment = false;
};

class ScriptedTextDecoderModel final : public platform::ml::Model {
 public:
  // `choose(t, inputToken)` is the token the logits favour at cache position t. `logits(t, inputToken, row)`
  // may overwrite the whole row instead (called after the peak is written).
  using Choose = std::function<int(int position, int inputToken)>;
  using Shape = std::function<void(int position, int inputToken, std::vector<float>& row)>;

  ScriptedTextDecoderModel(ScriptedDecoderSizes sizes, Choose choose, Shape shape = {});

  [[nodiscard]] std::vector<ScriptedStep> steps() const;
  // Runs before every prediction (for example to wait for a callback).
  std::function<void(int position)> beforePrediction;

  static platform::ml::ModelDescription description(const ScriptedDecoderSizes& sizes);
  static platform::ml::ModelDescription prefillDescription(const ScriptedDecoderSizes& sizes, int positions);

 protected:
  std::unique_ptr<platform::ml::FeatureProvider> predictValidated(
      const platform::ml::FeatureProvider& input, const platform::ml::PredictionOptions& options) const override;

 private:
  ScriptedDecoderSizes sizes_;
  Choose choose_;
  Shape shape_;
  mutable std::mutex mutex_;
  mutable std::vector<ScriptedStep> steps_;
};

// A prefill model giving `positions` cache positions whose keys are 100 + task and values 200 + position,
// so a test can see where they land. Records the task and language it was given.
class ScriptedPrefillModel final : public platform::ml::Model {
 public:
  ScriptedPrefillModel(ScriptedDecoderSizes sizes, int positions);
  mutable int lastTask = -1;
  mutable int lastLanguage = -1;

 protected:
  std::unique_ptr<platform::ml::FeatureProvider> predictValidated(
      const platform::ml::FeatureProvider& input, const platform::ml::PredictionOptions& options) const override;

 private:
  ScriptedDecoderSizes sizes_;
  int positions_;
};

}  // namespace quindle::testsupport
