// The log-mel front end on one 30 s window, reported as seconds of window per second of wall time
// ("x_realtime"): on the process-wide pool and on a pool of one thread, for a window full of sound and
// for a 5 s dictation padded with zeros to the window. Arguments: mel bands, seconds of sound.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "platform/ml/Model.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/whisper/MelSpectrogram.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

namespace {

using namespace quindle::platform::ml;

MultiArray window(int soundSeconds) {
  MultiArray audio({whisper::kMelWindowSamples}, DataType::float32);
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  float* x = audio.data<float>();
  for (int i = 0; i < soundSeconds * whisper::kMelSampleRate; ++i)
    x[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / 16000.0)) + noise(gen);
  return audio;
}

void runMel(benchmark::State& state, std::shared_ptr<ThreadPool> pool) {
  ModelConfiguration config;
  config.threadPool = std::move(pool);
  auto model = whisper::makeMelModel(whisper::melModelDescription(static_cast<int>(state.range(0))), config);
  DictionaryFeatureProvider in;
  in.set(whisper::kMelInputName, window(static_cast<int>(state.range(1))));
  for (auto _ : state) benchmark::DoNotOptimize(model->prediction(in));
  state.counters["x_realtime"] =
      benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MelWindow(benchmark::State& state) { runMel(state, ThreadPool::shared()); }
void BM_MelWindowOneThread(benchmark::State& state) { runMel(state, std::make_shared<ThreadPool>(1)); }

BENCHMARK(BM_MelWindow)->ArgsProduct({{80, 128}, {30, 5}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MelWindowOneThread)->ArgsProduct({{80, 128}, {30, 5}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
