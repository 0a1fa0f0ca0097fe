// The speech chunker over long recordings of synthetic speech (3 s of varying tone and noise, then 1 s of
// quiet, repeated). The "x_realtime" counter is seconds of audio chunked per second of work; a plain copy of
// the hour-long recording is measured beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "core/SpeechChunker.h"

namespace {

constexpr std::size_t kRate = 16000;

const std::vector<float>& recording(std::size_t minutes) {
  static std::map<std::size_t, std::vector<float>> made;
  auto& samples = made[minutes];
  if (!samples.empty()) return samples;
  samples.resize(minutes * 60 * kRate);
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
  std::uniform_real_distribution<float> level(0.02F, 0.2F);
  float windowLevel = 0.05F;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i % 320 == 0) windowLevel = level(gen);
    const bool speaking = (i / kRate) % 4 != 3;
    const double t = static_cast<double>(i) / kRate;
    const float tone = static_cast<float>(std::sin(2 * std::numbers::pi * 220 * t));
    samples[i] = speaking ? windowLevel * (0.7F * tone + 0.3F * noise(gen)) : 0.0005F * noise(gen);
  }
  return samples;
}

void chunkRecording(benchmark::State& state) {
  const auto minutes = static_cast<std::size_t>(state.range(0));
  const std::vector<float>& samples = recording(minutes);
  std::size_t pieces = 0;
  for (auto _ : state) {
    const auto chunks = quindle::core::SpeechChunker::chunks(samples, true);
    pieces = chunks.size();
    benchmark::DoNotOptimize(chunks.data());
  }
  state.counters["pieces"] = static_cast<double>(pieces);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(minutes * 60) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(chunkRecording)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: one plain copy of the same recording, the least any chunker that hands out its audio costs.
void copyRecording(benchmark::State& state) {
  const std::vector<float>& samples = recording(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<float> copy(samples);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(copyRecording)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
// Ten hours: 2.3 GB of input and as much again in pieces, so only once.
BENCHMARK(chunkRecording)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
