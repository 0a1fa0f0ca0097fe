// Word timings of one full 30-second window: 224 tokens against 1500 frames of 16-bit alignment weights.
// "ReadWeights" only converts every weight to a 64-bit float once, the floor that the time warping cannot
// beat; the ratio of "TimeWarping" to it is the figure to read. "AddWordTimestamps" adds the row copy,
// the word split, merging and the per-segment work around the warping.
#include "engine/Core/Text/SegmentSeeker.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using quindle::engine::SegmentSeeker;
using quindle::platform::ml::DataType;
using quindle::platform::ml::Float16;
using quindle::platform::ml::MultiArray;

constexpr int kTokens = 224;
// 30 s over 1500 frames is 20 ms a frame.
constexpr int kFrames = 1500;

// The fixed seed gives each benchmark the same 224 × 1500 = 336,000 weights, so the ratio of their
// times compares work on equal data. The values are noise between 0 and 1, with no alignment path
// built into them.
MultiArray randomWeights(int rows, int frames) {
  MultiArray m({rows, frames}, DataType::float16);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  Float16* p = m.data<Float16>();
  for (std::int64_t i = 0; i < m.count(); ++i) p[i] = Float16(dist(rng));
  return m;
}

// Every token a word of its own, as a spaced text gives.
class OneWordPerToken final : public quindle::engine::WhisperTokenizer {
 public:
  std::vector<std::string> tokenize(std::string_view) const override { return {}; }
  std::vector<int> encode(std::string_view) const override { return {}; }
  // One character per token, so the text's length follows the token count.
  std::string decode(std::span<const int> tokens) const override { return std::string(tokens.size(), 'x'); }
  std::optional<int> convertTokenToId(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> convertIdToToken(int) const override { return std::nullopt; }
  std::optional<std::string> bosToken() const override { return std::nullopt; }
  std::optional<int> bosTokenId() const override { return std::nullopt; }
  std::optional<std::string> eosToken() const override { return std::nullopt; }
  std::optional<int> eosTokenId() const override { return std::nullopt; }
  std::optional<std::string> unknownToken() const override { return std::nullopt; }
  std::optional<int> unknownTokenId() const override { return std::nullopt; }
  const quindle::engine::SpecialTokens& specialTokens() const override { return special_; }
  const std::set<int>& allLanguageTokens() const override { return languages_; }
  // words and wordTokens run in parallel, one entry each per id: {1000, 1001} gives " w1000" and "
  // w1001" with the tokens {1000} and {1001}. The leading space makes each a separate word of
  // spaced text.
  quindle::engine::WordTokens splitToWordTokens(std::span<const int> ids) const override {
    quindle::engine::WordTokens out;
    for (int id : ids) {
      out.words.push_back(" w" + std::to_string(id));
      out.wordTokens.push_back({id});
    }
    return out;
  }

 private:
  quindle::engine::SpecialTokens special_{};
  std::set<int> languages_{};
};

void BM_ReadWeights(benchmark::State& state) {
  const MultiArray weights = randomWeights(kTokens, kFrames);
  for (auto _ : state) {
    // The sum exists to give the conversions a result; handing it to DoNotOptimize keeps the loop
    // from being removed.
    double sum = 0;
    const Float16* p = weights.data<const Float16>();
    for (std::int64_t i = 0; i < weights.count(); ++i) sum += static_cast<double>(p[i].toFloat());
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadWeights)->Unit(benchmark::kMicrosecond);

void BM_TimeWarping(benchmark::State& state) {
  // The weights and the seeker are made ahead of the loop, so the figure holds the warping and the
  // making and freeing of its path.
  const MultiArray weights = randomWeights(kTokens, kFrames);
  const SegmentSeeker seeker;
  for (auto _ : state) {
    auto path = seeker.dynamicTimeWarping(weights);
    benchmark::DoNotOptimize(path.textIndices.data());
  }
}
BENCHMARK(BM_TimeWarping)->Unit(benchmark::kMicrosecond);

void BM_AddWordTimestamps(benchmark::State& state) {
  const MultiArray weights = randomWeights(kTokens, kFrames);
  const OneWordPerToken tokenizer;
  std::vector<quindle::engine::TranscriptionSegment> segments(8);
  for (int k = 0; k < kTokens; ++k) {
    // Spreads the tokens evenly, 224 / 8 = 28 a segment: k = 27 gives 216 / 224 = 0, k = 28 gives
    // 1, and k = 223 gives 7, the last index.
    auto& segment = segments[static_cast<std::size_t>(k * 8 / kTokens)];
    // On a segment's first token, drops any log probabilities a default-made segment may hold, so
    // that both lists grow in step from empty.
    if (segment.tokens.empty()) segment.tokenLogProbs.clear();
    segment.tokens.push_back(1000 + k);
    // Keyed by the same id as the token just added, so that a lookup by token finds its entry.
    segment.tokenLogProbs.push_back({{1000 + k, -0.1f}});
  }
  const SegmentSeeker seeker;
  for (auto _ : state) {
    auto out =
        seeker.addWordTimestamps(segments, weights, tokenizer, 0, 480000, "\"'([{-", "\"'.,!?:)]}", 0.0f, {}, {});
    // Takes the whole result, so the compiler must treat it as used.
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AddWordTimestamps)->Unit(benchmark::kMicrosecond);

}  // namespace
