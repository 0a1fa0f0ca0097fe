// The token sampler: chooses the next token from the filtered logits (the largest at temperature 0,
// otherwise a draw among the top k of the temperature-scaled distribution) and records its natural-log
// probability. One sampler serves one decoding attempt; separate samplers may run in parallel.
#pragma once

#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/Core/Decoding/DecodingOptions.h"
#include "platform/ml/MultiArray.h"

namespace quindle::engine {

struct SamplingResult {
  std::vector<int> tokens;      // the tokens passed in plus the chosen one
  std::vector<float> logProbs;  // the log-probabilities passed in plus the chosen token's
  bool completed = false;       // the chosen token is the end of text (always true after finalize)
};

class TokenSampling {
 public:
  virtual ~TokenSampling() = default;
  // `logits` holds one 16-bit float per vocabulary entry. NaN logits count as masked. Throws
  // WhisperError.decodingFailed when no token can be chosen (a "Sampling error: " line is logged first).
  virtual SamplingResult update(std::vector<int> tokens, const platform::ml::MultiArray& logits,
                                std::vector<float> logProbs) = 0;
  virtual SamplingResult finalize(std::vector<int> tokens, std::vector<float> logProbs) = 0;
};

class GreedyTokenSampler final : public TokenSampling {
 public:
  // Draws from the fixed sampling seed when there is one (SamplingSeed.h), else from fresh randomness.
  GreedyTokenSampler(platform::ml::Float16 temperature, int eotToken, DecodingOptions decodingOptions);
  // The temperature is held at half precision, as the model's logits are: 0.2 becomes 0.199951171875.
  GreedyTokenSampler(float temperature, int eotToken, DecodingOptions decodingOptions)
      : GreedyTokenSampler(platform::ml::Float16(temperature), eotToken, std::move(decodingOptions)) {}

  SamplingResult update(std::vector<int> tokens, const platform::ml::MultiArray& logits,
                        std::vector<float> logProbs) override;
  SamplingResult finalize(std::vector<int> tokens, std::vector<float> logProbs) override;

  platform::ml::Float16 temperature;
  int eotToken;
  DecodingOptions decodingOptions;  // only topK is read

 private:
  static void softmaxInto(std::span<const float> x, std::vector<float>& p);
  // A uniform draw in [0, bound).
  float uniformBelow(float bound);

  // The sampler's own: a draw depends only on the seed and the draws of this attempt before it, never on
  // which thread decodes or what it decoded earlier.
  std::mt19937 random_;

  // Per-step scratch, sized on the first step and reused: one sampler serves one decoding attempt.
  std::vector<float> raw_, scaled_, probabilities_;
  std::vector<std::size_t> top_;
};

// Kept for the contract's sake: beam search is not implemented, and update and finalize throw
// std::logic_error. The engine's decoding never makes one.
class BeamSearchTokenSampler final : public TokenSampling {
 public:
  // Throws std::invalid_argument when beamSize × patience is below 1.
  BeamSearchTokenSampler(int beamSize, int eotToken, float patience);

  SamplingResult update(std::vector<int> tokens, const platform::ml::MultiArray& logits,
                        std::vector<float> logProbs) override;
  SamplingResult finalize(std::vector<int> tokens, std::vector<float> logProbs) override;
  void reset() { finishedSequences.clear(); }

  int beamSize;
  int eotToken;
  float patience;
  int maxCandidates;
  std::vector<float> finishedSequences;
};

}  // namespace quindle::engine
