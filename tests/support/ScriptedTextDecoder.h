// A text decoder for window-loop tests that answers each decoding attempt from a script instead of a
// model, and records what every attempt was given: temperature, options, the cache position it started
// from and the prompt. It advances the cache position as real decoding would, so a test can see whether
// the loop reset the inputs between attempts and windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Core/Decoding/TextDecoder.h"

namespace quindle::testsupport {

struct DecodeCall {
  int attempt = 0;  // counts every decodeText call of the decoder, from 0
  float temperature = 0;
  engine::DecodingOptions options;
  int startCacheLength = 0;
  std::vector<int> initialPrompt;
  int encoderFirstValue = 0;  // element 0 of the encoder output, so tests can tell the windows apart
};

class ScriptedTextDecoder : public engine::TextDecoding {
 public:
  // The answer of each attempt; the default gives a result with no fallback and no tokens.
  std::function<engine::DecodingResult(const DecodeCall&, const engine::TranscriptionCallback&)> script;
  // The answer of each language detection; absent: detection fails.
  std::function<std::optional<engine::DecodingResult>(const DecodeCall&)> detection;

  std::vector<DecodeCall> calls;
  std::vector<DecodeCall> detections;

  [[nodiscard]] bool supportsWordTimestamps() const override { return true; }
  [[nodiscard]] std::optional<int> logitsSize() const override { return 51865; }
  [[nodiscard]] std::optional<int> kvCacheEmbedDim() const override { return 4; }
  [[nodiscard]] std::optional<int> kvCacheMaxSequenceLength() const override { return 224; }
  [[nodiscard]] std::optional<int> windowSize() const override { return 8; }
  [[nodiscard]] std::optional<int> embedSize() const override { return 4; }

  [[nodiscard]] std::optional<engine::PredictedLogits> predictLogits(
      const platform::ml::MultiArray&, const platform::ml::MultiArray&, const platform::ml::MultiArray&,
      const platform::ml::MultiArray&, const platform::ml::MultiArray&, const platform::ml::MultiArray&,
      const platform::ml::MultiArray&) override {
    return std::nullopt;
  }

  [[nodiscard]] engine::DecodingResult decodeText(const platform::ml::MultiArray& encoderOutput,
                                                  engine::DecodingInputs& decoderInputs, engine::TokenSampling& sampler,
                                                  const engine::DecodingOptions& options,
                                                  const engine::TranscriptionCallback& callback) override;

  // The language detection step of the contract.
  [[nodiscard]] engine::DecodingResult detectLanguage(const platform::ml::MultiArray& encoderOutput,
                                                      engine::DecodingInputs& decoderInputs,
                                                      engine::TokenSampling& sampler,
                                                      const engine::DecodingOptions& options,
                                                      platform::ml::Float16 temperature) override;

 private:
  [[nodiscard]] DecodeCall record(const platform::ml::MultiArray& encoderOutput, const engine::DecodingInputs& inputs,
                                  engine::TokenSampling& sampler, const engine::DecodingOptions& options) const;
};

}  // namespace quindle::testsupport
