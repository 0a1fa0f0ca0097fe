#include "engine/Core/Text/TokenSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Text/LogitsFiltering.h"
#include "engine/Core/Text/SamplingSeed.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::engine {

using platform::text::describeNumber;

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;

namespace {

[[noreturn]] void fail(const std::string& why) {
  Logging::error("Sampling error: " + why);
  throw WhisperError::decodingFailed("Sampling error: " + why);
}

std::mt19937::result_type firstSeed() {
  if (const auto fixed = samplingSeed()) return static_cast<std::mt19937::result_type>(*fixed ^ (*fixed >> 32));
  return std::random_device{}();
}

}  // namespace

GreedyTokenSampler::GreedyTokenSampler(Float16 temperature, int eotToken, DecodingOptions decodingOptions)
    : temperature(temperature), eotToken(eotToken), decodingOptions(std::move(decodingOptions)), random_(firstSeed()) {}

float GreedyTokenSampler::uniformBelow(float bound) {
  std::uniform_real_distribution<float> dist(0.0f, bound);
  float r = dist(random_);
  return r < bound ? r : 0.0f;  // the distribution may round up to its bound
}

// A NaN logit (a broken model output) is taken as masked: it is never chosen and has probability 0. A
// +infinity logit outweighs everything finite, so the probability is shared among the +infinity logits,
// the limit of the softmax. Only when nothing is left to choose does the step fail.
void GreedyTokenSampler::softmaxInto(std::span<const float> x, std::vector<float>& p) {
  float maxValue = -std::numeric_limits<float>::infinity();
  for (float v : x) {
    if (v > maxValue) maxValue = v;  // NaN never compares greater
  }
  p.resize(x.size());
  if (maxValue == std::numeric_limits<float>::infinity()) {
    std::size_t infinite = 0;
    for (float v : x) infinite += v == maxValue;
    const float share = 1.0f / static_cast<float>(infinite);
    for (std::size_t i = 0; i < x.size(); ++i) p[i] = x[i] == maxValue ? share : 0.0f;
    return;
  }
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    p[i] = std::isnan(x[i]) ? 0.0f : std::exp(x[i] - maxValue);
    sum += p[i];
  }
  const float inv = static_cast<float>(1.0 / sum);
  for (float& v : p) v *= inv;
}

SamplingResult GreedyTokenSampler::update(std::vector<int> tokens, const MultiArray& logits,
                                          std::vector<float> logProbs) {
  if (logits.dataType() != DataType::float16) fail("logits are " + logits.describe() + ", not 16-bit floats");
  const auto n = static_cast<std::size_t>(logits.count());
  if (n == 0) fail("logits are empty");

  // Scratch is kept between steps: a decoding attempt samples up to 224 times over the same vocabulary.
  raw_.resize(n);
  const Float16* base = logits.data<Float16>();
  if (isFlatVector(logits)) {
    for (std::size_t i = 0; i < n; ++i) raw_[i] = base[i].toFloat();
  } else {
    for (std::size_t i = 0; i < n; ++i) raw_[i] = base[logits.offsetOfLinear(static_cast<std::int64_t>(i))].toFloat();
  }
  std::size_t best = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(raw_[i]) && (best == n || raw_[i] > raw_[best])) best = i;
  }
  if (best == n || raw_[best] == -std::numeric_limits<float>::infinity()) {
    fail("no token can be chosen: every logit is masked or not a number");
  }

  const bool greedy = temperature.toFloat() == 0.0f;
  if (greedy) {
    // Only the chosen token's probability is read: the softmax's sum is enough.
    float p = 0;
    const float maxValue = raw_[best];
    if (maxValue == std::numeric_limits<float>::infinity()) {
      std::size_t infinite = 0;
      for (float v : raw_) infinite += v == maxValue;
      p = 1.0f / static_cast<float>(infinite);
    } else {
      double sum = 0;
      for (float v : raw_) {
        if (!std::isnan(v)) sum += std::exp(v - maxValue);
      }
      p = static_cast<float>(1.0 / sum);
    }
    tokens.push_back(static_cast<int>(best));
    logProbs.push_back(std::log(p));
    const bool completed = static_cast<int>(best) == eotToken;
    return {std::move(tokens), std::move(logProbs), completed};
  }
  // The factor is 1 / temperature rounded to half precision, then applied in single precision with
  // every scaled logit stored back at half precision.
  const float alpha = Float16(1.0f / temperature.toFloat()).toFloat();
  scaled_.resize(n);
  for (std::size_t i = 0; i < n; ++i) scaled_[i] = Float16(raw_[i] * alpha).toFloat();
  softmaxInto(scaled_, probabilities_);

  const std::int64_t k = decodingOptions.topK;
  if (k < 1 || static_cast<std::size_t>(k) > n) {
    fail("topK " + std::to_string(k) + " is outside 1..." + std::to_string(n));
  }
  // The k most probable, best first (ties by lower index), kept sorted by insertion: k is small.
  const auto before = [&](std::size_t a, std::size_t b) {
    return probabilities_[a] != probabilities_[b] ? probabilities_[a] > probabilities_[b] : a < b;
  };
  const auto kk = static_cast<std::size_t>(k);
  top_.clear();
  top_.reserve(kk);
  for (std::size_t i = 0; i < n; ++i) {
    if (top_.size() == kk && !before(i, top_.back())) continue;
    if (top_.size() == kk) top_.pop_back();
    top_.insert(std::upper_bound(top_.begin(), top_.end(), i, before), i);
  }
  float sum = 0;
  for (std::size_t i : top_) sum += probabilities_[i];
  if (!(sum > 0.0f) || !std::isfinite(sum))
    fail("the top " + std::to_string(k) + " probabilities sum to " + describeNumber(sum));
  const float r = uniformBelow(sum);
  std::size_t chosen = 0;
  float running = 0;
  for (std::size_t i = 0; i < top_.size(); ++i) {
    running += probabilities_[top_[i]];
    if (running > r) {
      chosen = i;
      break;
    }
  }
  const std::size_t token = top_[chosen];

  tokens.push_back(static_cast<int>(token));
  logProbs.push_back(std::log(probabilities_[token]));
  const bool completed = static_cast<int>(token) == eotToken;
  return {std::move(tokens), std::move(logProbs), completed};
}

SamplingResult GreedyTokenSampler::finalize(std::vector<int> tokens, std::vector<float> logProbs) {
  if (tokens.empty() || tokens.back() != eotToken) {
    tokens.push_back(eotToken);
    logProbs.push_back(0.0f);
  }
  return {std::move(tokens), std::move(logProbs), true};
}

BeamSearchTokenSampler::BeamSearchTokenSampler(int beamSize, int eotToken, float patience)
    : beamSize(beamSize),
      eotToken(eotToken),
      patience(patience),
      maxCandidates(static_cast<int>(static_cast<float>(beamSize) * patience)) {
  if (maxCandidates <= 0) {
    throw std::invalid_argument("Invalid beam size " + std::to_string(beamSize) + " or patience " +
                                describeNumber(patience));
  }
}

SamplingResult BeamSearchTokenSampler::update(std::vector<int>, const MultiArray&, std::vector<float>) {
  throw std::logic_error("beam search sampling is not implemented");
}

SamplingResult BeamSearchTokenSampler::finalize(std::vector<int>, std::vector<float>) {
  throw std::logic_error("beam search sampling is not implemented");
}

}  // namespace quindle::engine
