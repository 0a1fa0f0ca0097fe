// The Whisper networks on a generated base-size checkpoint (random weights, written to a temporary folder
// on first use). Counters, all measured in this run:
//   x_realtime   30 s windows encoded per second of work (above 1: faster than the audio plays)
//   tokens/s     decoder steps per second with a full 224-position cache
//   allocs/step, bytes/step   heap allocations a decoder step makes in steady state. BM_DecoderStep
//                predicts into a dictionary and output arrays the caller keeps (as the decoding loop
//                does; expected 0); BM_DecoderStepNewOutputs takes a new output provider at every step
//                (the form that returns one), for comparison in the same run.
// The "reference" variants run the plain-loop kernels, so fast/reference is the kernels' gain.
// The pool has 3 threads: the figures are per 3 cores, not per machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <new>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace {
std::atomic<std::uint64_t> allocationCount{0}, allocationBytes{0};
}  // namespace

// Counts every allocation of the process, so a benchmark can report what its loop allocates.
void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  allocationBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace quindle::platform::ml;

constexpr int kThreads = 3;

struct Base {
  std::filesystem::path folder;
  whisper::CheckpointConfig config = whisper::presetCheckpoint("base");
  std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(kThreads);

  Base() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quindle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    whisper::generateCheckpoint(config, 1, folder / "checkpoint");
    whisper::importCheckpoint(folder / "checkpoint", folder / "models");
  }
  ~Base() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::shared_ptr<Model> load(const char* name, bool reference) const {
    ModelConfiguration c;
    c.threadPool = pool;
    c.referenceKernels = reference;
    return loadModel(folder / "models" / name, c);
  }
};

const Base& base() {
  static Base b;
  return b;
}

MultiArray melWindow(int bins) {
  MultiArray mel({1, bins, 1, 3000}, DataType::float16);
  for (std::int64_t i = 0; i < mel.count(); ++i) mel.setValue(i, std::sin(0.01 * static_cast<double>(i)) * 0.5 - 0.3);
  return mel;
}

void encoderWindow(benchmark::State& state, bool reference) {
  const auto encoder = base().load("AudioEncoder.mlmodelc", reference);
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", melWindow(base().config.melBins));
  for (auto _ : state) {
    auto out = encoder->prediction(in);
    benchmark::DoNotOptimize(out);
  }
  state.counters["x_realtime"] = benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decoderStep(benchmark::State& state, bool reference, bool callerHeldOutputs) {
  const auto decoder = base().load("TextDecoder.mlmodelc", reference);
  const auto& c = base().config;
  const int width = c.decoderLayers * c.dModel, positions = 224;
  MultiArray keys({1, width, 1, positions}, DataType::float16), values({1, width, 1, positions}, DataType::float16);
  for (std::int64_t i = 0; i < keys.count(); ++i) {
    keys.setValue(i, std::sin(0.003 * static_cast<double>(i)));
    values.setValue(i, std::cos(0.002 * static_cast<double>(i)));
  }
  MultiArray update({1, positions}, DataType::int32), padding({1, positions}, DataType::float16);
  update.setValue(positions - 1, 1);
  MultiArray ids({1}, DataType::int32), length({1}, DataType::int32);
  ids.setValue(0, 440);
  length.setValue(0, positions - 1);
  MultiArray encoder({1, c.dModel, 1, c.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < encoder.count(); ++i) encoder.setValue(i, std::sin(0.37 * static_cast<double>(i)));
  DictionaryFeatureProvider in;
  in.set("input_ids", ids);
  in.set("cache_length", length);
  in.set("key_cache", keys);
  in.set("value_cache", values);
  in.set("kv_cache_update_mask", update);
  in.set("encoder_output_embeds", encoder);
  in.set("decoder_key_padding_mask", padding);
  PredictionOptions options;
  for (const auto& f : decoder->modelDescription().outputs) options.outputBackings.emplace(f.name, MultiArray(f.shape, f.type));
  DictionaryFeatureProvider out;
  // The first step of a window computes the cross-attention keys and values.
  decoder->prediction(in, out, options);
  const std::uint64_t count0 = allocationCount.load(), bytes0 = allocationBytes.load();
  for (auto _ : state) {
    if (callerHeldOutputs) {
      decoder->prediction(in, out, options);
      benchmark::DoNotOptimize(out);
    } else {
      auto fresh = decoder->prediction(in);
      benchmark::DoNotOptimize(fresh);
    }
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["tokens/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
  state.counters["allocs/step"] = static_cast<double>(allocationCount.load() - count0) / steps;
  state.counters["bytes/step"] = static_cast<double>(allocationBytes.load() - bytes0) / steps;
}

// One encoder feed-forward product (1500 × 512 → 2048 with fp16 weights), the encoder's commonest shape.
void encoderProduct(benchmark::State& state, bool reference) {
  const auto& k = reference ? kernels::referenceKernels() : kernels::bestKernels();
  const int m = 1500, n = 2048, kk = 512;
  std::vector<float> x(static_cast<std::size_t>(m) * kk), y(static_cast<std::size_t>(m) * n);
  std::vector<std::uint16_t> w(static_cast<std::size_t>(n) * kk, 0x3C00);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(static_cast<double>(i)));
  kernels::LinearArgs a{x.data(), m, kk, {w.data(), kernels::WeightType::f16, n, kk, kk}, nullptr, y.data(), n};
  for (auto _ : state) {
    k.linear(a, base().pool.get());
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * m * n * kk * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_EncoderWindow(benchmark::State& s) { encoderWindow(s, false); }
void BM_DecoderStep(benchmark::State& s) { decoderStep(s, false, true); }
void BM_DecoderStepNewOutputs(benchmark::State& s) { decoderStep(s, false, false); }
void BM_DecoderStepReference(benchmark::State& s) { decoderStep(s, true, true); }
void BM_EncoderProduct(benchmark::State& s) { encoderProduct(s, false); }
void BM_EncoderProductReference(benchmark::State& s) { encoderProduct(s, true); }

}  // namespace

BENCHMARK(BM_EncoderWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderStepNewOutputs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderStepReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EncoderProduct)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EncoderProductReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
