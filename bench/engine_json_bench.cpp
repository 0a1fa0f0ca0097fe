// The engine's wire records through our JSON layer, each beside the plain library doing the same
// document in the same run: parsing with member paths against the library's own parser, decoding into
// records, and printing (shortest 32-bit floats, checked numbers and texts) against the library's
// writer, then encoding a record, which builds the tree and prints it. The document is the
// reply for a ten-minute block with word timings (about 150 segments, 1500 words).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/Core/Results/TranscriptionResult.h"
#include "platform/foundation/json/Json.h"

namespace {

namespace json = quindle::platform::json;
using quindle::engine::TranscriptionResult;
using quindle::engine::TranscriptionSegment;
using quindle::engine::WordTiming;

TranscriptionResult tenMinuteBlock() {
  TranscriptionResult result;
  result.language = "de";
  float time = 0.0f;
  for (int s = 0; s < 150; ++s) {
    TranscriptionSegment segment;
    segment.id = s;
    segment.seek = static_cast<std::int64_t>(time * 16000.0f) / 480000 * 480000;
    segment.start = time;
    segment.tokenLogProbs.clear();
    std::vector<WordTiming> words;
    for (int w = 0; w < 10; ++w) {
      const std::int64_t token = 1000 + (s * 10 + w) % 40000;
      WordTiming word{" wort" + std::to_string(w), {token}, time, time + 0.37f, 0.83f + 0.001f * static_cast<float>(w)};
      time += 0.41f;
      segment.text += word.word;
      segment.tokens.push_back(token);
      segment.tokenLogProbs.push_back({{token, -0.1234f * static_cast<float>(w)}});
      words.push_back(std::move(word));
    }
    segment.end = time;
    segment.avgLogprob = -0.21f;
    segment.compressionRatio = 1.7f;
    segment.noSpeechProb = 0.013f;
    segment.temperature = 0.0f;
    segment.words = std::move(words);
    result.text += segment.text;
    result.segments.push_back(std::move(segment));
  }
  result.timings.fullPipeline = 12.5;
  return result;
}

const std::string& document() {
  static const std::string text = json::encode(tenMinuteBlock());
  return text;
}

void BM_ParseLibraryBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ParseLibraryBaseline);

void BM_ParseWithPaths(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ParseWithPaths);

void BM_DecodeResult(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::decode<TranscriptionResult>(document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_DecodeResult);

void BM_DumpLibraryBaseline(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_DumpLibraryBaseline);

void BM_PrintTree(benchmark::State& state) {
  const nlohmann::json value = json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(json::dump(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_PrintTree);

void BM_EncodeResult(benchmark::State& state) {
  const TranscriptionResult result = tenMinuteBlock();
  for (auto _ : state) benchmark::DoNotOptimize(json::encode(result));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_EncodeResult);

}  // namespace
