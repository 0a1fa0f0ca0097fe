// The text decoder: the contract `TextDecoding` with its shared operations (working tensors, prompt and
// cache prefill, cache update, debug dump) and `TextDecoder`, which runs the decoder model one token at
// a time. The properties are set by the facade before decoding starts; one decoding loop uses a set of
// `DecodingInputs` at a time. The early-stop table is the only state touched from several threads and
// is locked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Core/Decoding/DecodingCache.h"
#include "engine/Core/Decoding/DecodingInputs.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Decoding/DecodingResult.h"
#include "engine/Core/Models/WhisperMLModel.h"
#include "engine/Core/Results/TranscriptionResult.h"
#include "engine/Core/Text/TokenSampler.h"
#include "engine/Core/Tokenizer/WhisperTokenizer.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::engine {

class LanguageLogitsFilter;

// Receives progress after each decoding step; answering false stops the window early, true or nothing
// lets it go on.
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

struct PredictedLogits {
  std::optional<platform::ml::MultiArray> logits;
  std::optional<DecodingCache> cache;
};

class TextDecoding {
 public:
  virtual ~TextDecoding() = default;

  std::shared_ptr<const WhisperTokenizer> tokenizer;
  std::shared_ptr<WhisperMLModel> prefillData;
  bool isModelMultilingual = false;

  [[nodiscard]] virtual bool supportsWordTimestamps() const = 0;
  [[nodiscard]] virtual std::optional<int> logitsSize() const = 0;
  [[nodiscard]] virtual std::optional<int> kvCacheEmbedDim() const = 0;
  [[nodiscard]] virtual std::optional<int> kvCacheMaxSequenceLength() const = 0;
  [[nodiscard]] virtual std::optional<int> windowSize() const = 0;
  [[nodiscard]] virtual std::optional<int> embedSize() const = 0;

  // One decoder prediction; absent when there is no decoder model.
  [[nodiscard]] virtual std::optional<PredictedLogits> predictLogits(
      const platform::ml::MultiArray& inputIds, const platform::ml::MultiArray& cacheLength,
      const platform::ml::MultiArray& keyCache, const platform::ml::MultiArray& valueCache,
      const platform::ml::MultiArray& kvCacheUpdateMask, const platform::ml::MultiArray& encoderOutputEmbeds,
      const platform::ml::MultiArray& decoderKeyPaddingMask) = 0;

  // One prefill-model prediction; absent when there is no prefill model.
  [[nodiscard]] virtual std::optional<DecodingCache> prefillKVCache(const platform::ml::MultiArray& task,
                                                                    const platform::ml::MultiArray& language);

  // Decodes one window (see TextDecoder::decodeText).
  [[nodiscard]] virtual DecodingResult decodeText(const platform::ml::MultiArray& encoderOutput,
                                                  DecodingInputs& decoderInputs, TokenSampling& sampler,
                                                  const DecodingOptions& options,
                                                  const TranscriptionCallback& callback) = 0;
  [[nodiscard]] std::vector<DecodingResult> decodeTextList(const platform::ml::MultiArray& encoderOutput,
                                                           DecodingInputs& decoderInputs, TokenSampling& sampler,
                                                           const DecodingOptions& options,
                                                           const TranscriptionCallback& callback) {
    return {decodeText(encoderOutput, decoderInputs, sampler, options, callback)};
  }

  // Language detection: one decoder step after the start-of-transcript token with every logit but the
  // language tokens masked; the sampler's choice is the language. The options and the temperature do
  // not influence it (the sampler carries the temperature). A decoder without this step throws
  // WhisperError.decodingFailed.
  [[nodiscard]] virtual DecodingResult detectLanguage(const platform::ml::MultiArray& encoderOutput,
                                                      DecodingInputs& decoderInputs, TokenSampling& sampler,
                                                      const DecodingOptions& options,
                                                      platform::ml::Float16 temperature);
  [[nodiscard]] std::vector<DecodingResult> detectLanguageList(const platform::ml::MultiArray& encoderOutput,
                                                               DecodingInputs& decoderInputs, TokenSampling& sampler,
                                                               const DecodingOptions& options,
                                                               platform::ml::Float16 temperature) {
    return {detectLanguage(encoderOutput, decoderInputs, sampler, options, temperature)};
  }

  // Copies the slices' positions into the caches from position `insertAtIndex` on, channel by
  // channel, through every tensor's strides (the value slice is read with the key slice's strides).
  // Positions that would fall beyond the cache are left out.
  static void updateKVCache(platform::ml::MultiArray& keyTensor, const platform::ml::MultiArray& keySlice,
                            platform::ml::MultiArray& valueTensor, const platform::ml::MultiArray& valueSlice,
                            int insertAtIndex);

  // Allocates the working tensors for the model's sizes. Throws WhisperError.prepareDecoderInputsFailed
  // naming the size that cannot be read.
  [[nodiscard]] DecodingInputs prepareDecoderInputs(const std::vector<int>& prompt) const;

  // Builds the prompt from the options into `initialPrompt` and, when the prefill model is used, fills
  // the cache with its positions and advances `cacheLength`. Throws WhisperError.tokenizerUnavailable.
  [[nodiscard]] DecodingInputs prefillDecoderInputs(DecodingInputs inputs,
                                                    const std::optional<DecodingOptions>& options);

  // Debug-level dump of the first prefill + 4 cache positions.
  void debugCaches(const DecodingInputs& decoderInputs, int tokenIndex, int prefillSize) const;
};

class TextDecoderContextPrefill final : public WhisperMLModel {};

class TextDecoder final : public TextDecoding, public WhisperMLModel {
 public:
  TextDecoder();
  ~TextDecoder() override;

  [[nodiscard]] bool supportsWordTimestamps() const override;
  [[nodiscard]] std::optional<int> logitsSize() const override;
  [[nodiscard]] std::optional<int> kvCacheEmbedDim() const override;
  [[nodiscard]] std::optional<int> kvCacheMaxSequenceLength() const override;
  [[nodiscard]] std::optional<int> windowSize() const override;
  [[nodiscard]] std::optional<int> embedSize() const override;

  // Drops the decoder model, the prefill model and the language filter; the tokenizer stays.
  void unloadModel() override;

  [[nodiscard]] std::optional<PredictedLogits> predictLogits(
      const platform::ml::MultiArray& inputIds, const platform::ml::MultiArray& cacheLength,
      const platform::ml::MultiArray& keyCache, const platform::ml::MultiArray& valueCache,
      const platform::ml::MultiArray& kvCacheUpdateMask, const platform::ml::MultiArray& encoderOutputEmbeds,
      const platform::ml::MultiArray& decoderKeyPaddingMask) override;

  // Feeds the prompt from position cacheLength[0] on and then each chosen token, one prediction per
  // position, until the sampler ends the text, 223 positions are reached (or the options' sample length),
  // or the callback asks to stop. The tensors of `decoderInputs` advance in place. Throws
  // WhisperError.tokenizerUnavailable, WhisperError.decodingLogitsFailed, and passes on the model's and
  // the sampler's errors.
  [[nodiscard]] DecodingResult decodeText(const platform::ml::MultiArray& encoderOutput, DecodingInputs& decoderInputs,
                                          TokenSampling& sampler, const DecodingOptions& options,
                                          const TranscriptionCallback& callback) override;

  // Writes the start-of-transcript token at cache position 0 into `decoderInputs` (caches and masks are
  // left as they are), predicts once and lets the sampler choose among the language tokens. The
  // language filter is made on the first call and kept until unloadModel(). Throws
  // WhisperError.tokenizerUnavailable, WhisperError.modelsUnavailable (no logits size),
  // WhisperError.decodingLogitsFailed (no model), CancellationError, and passes on the model's and the
  // sampler's errors.
  [[nodiscard]] DecodingResult detectLanguage(const platform::ml::MultiArray& encoderOutput,
                                              DecodingInputs& decoderInputs, TokenSampling& sampler,
                                              const DecodingOptions& options,
                                              platform::ml::Float16 temperature) override;

  // Blocks until every progress callback posted so far has run.
  void waitForCallbacks();

  // The early-stop flags of the windows being decoded, by window identifier.
  [[nodiscard]] std::optional<bool> shouldEarlyStop(const std::string& window) const;
  void setShouldEarlyStop(const std::string& window, bool stop);
  [[nodiscard]] std::size_t earlyStopFlagCount() const;

  std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter;

 private:
  mutable platform::sync::Mutex earlyStopMutex_;
  std::map<std::string, bool> shouldEarlyStop_ GUARDED_BY(earlyStopMutex_);
  // Callbacks run here, never in the decoding loop's thread; declared last so that it is drained and
  // stopped before the state its tasks read goes away.
  platform::dispatch::SerialQueue callbackQueue_;
};

}  // namespace quindle::engine
