#include "engine/Core/Text/TokenSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "engine/Core/Logging.h"
#include "engine/Core/NumberText.h"
#include "engine/Core/WhisperError.h"

namespace quindle::engine {

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;

namespace {

[[noreturn]] void fail(const std::string& why) {
    Logging::error("Sampling error: " + why);
    throw WhisperError::decodingFailed("Sampling error: " + why);
}

// Softmax of half-precision input into single-precision probabilities.
std::vector<float> softmax(const std::vector<float>& x) {
    const float maxValue = *std::max_element(x.begin(), x.end());
    std::vector<float> p(x.size());
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        p[i] = std::exp(x[i] - maxValue);
        sum += p[i];
    }
    const float inv = static_cast<float>(1.0 / sum);
    for (float& v : p) v *= inv;
    return p;
}

float uniformBelow(float bound) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_real_distribution<float> dist(0.0f, bound);
    float r = dist(rng);
    return r < bound ? r : 0.0f;  // the distribution may round up to its bound
}

}  // namespace

SamplingResult GreedyTokenSampler::update(std::vector<int> tokens, const MultiArray& logits,
                                          std::vector<float> logProbs) {
    if (logits.dataType() != DataType::float16) fail("logits are " + logits.describe() + ", not 16-bit floats");
    const auto n = static_cast<std::size_t>(logits.count());
    if (n == 0) fail("logits are empty");
    std::vector<float> raw(n);
    const Float16* base = logits.data<Float16>();
    for (std::size_t i = 0; i < n; ++i) raw[i] = base[logits.offsetOfLinear(static_cast<std::int64_t>(i))].toFloat();
    const float maxRaw = *std::max_element(raw.begin(), raw.end());
    if (!std::isfinite(maxRaw)) fail("no logit is finite");

    const bool greedy = temperature.toFloat() == 0.0f;
    std::vector<float> probabilities;
    if (greedy) {
        probabilities = softmax(raw);
    } else {
        // The factor is 1 / temperature rounded to half precision, then applied in single precision with
        // every scaled logit stored back at half precision.
        const float alpha = Float16(1.0f / temperature.toFloat()).toFloat();
        std::vector<float> scaled(n);
        for (std::size_t i = 0; i < n; ++i) scaled[i] = Float16(raw[i] * alpha).toFloat();
        probabilities = softmax(scaled);
    }

    std::size_t token = 0;
    if (greedy) {
        token = static_cast<std::size_t>(std::max_element(raw.begin(), raw.end()) - raw.begin());
    } else {
        const std::int64_t k = decodingOptions.topK;
        if (k < 1 || static_cast<std::size_t>(k) > n) {
            fail("topK " + std::to_string(k) + " is outside 1..." + std::to_string(n));
        }
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](std::size_t a, std::size_t b) {
            return probabilities[a] != probabilities[b] ? probabilities[a] > probabilities[b] : a < b;
        });
        float sum = 0;
        for (std::int64_t i = 0; i < k; ++i) sum += probabilities[order[static_cast<std::size_t>(i)]];
        if (!(sum > 0.0f) || !std::isfinite(sum)) fail("the top " + std::to_string(k) + " probabilities sum to " + describeNumber(sum));
        const float r = uniformBelow(sum);
        std::size_t chosen = 0;
        float running = 0;
        for (std::int64_t i = 0; i < k; ++i) {
            running += probabilities[order[static_cast<std::size_t>(i)]];
            if (running > r) {
                chosen = static_cast<std::size_t>(i);
                break;
            }
        }
        token = order[chosen];
    }

    tokens.push_back(static_cast<int>(token));
    logProbs.push_back(std::log(probabilities[token]));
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
