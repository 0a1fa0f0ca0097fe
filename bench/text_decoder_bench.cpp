// The decoding loop (TextDecoder::decodeText) on a generated base-size checkpoint (random weights, written
// to a temporary folder on first use), against the bare decoder prediction it wraps, in the same run.
// Counters:
//   ms/step            wall time of one loop step (prediction, filters, sampler, cache update, masks)
//   loop/prediction    that time over the bare prediction's time per step in the same run: the loop's
//                      overhead (1.0 would be none)
//   allocs/step        heap allocations per loop step in steady state, all included
//   model allocs/step  the same for the bare predictions of a window alone, into output arrays held
//                      across steps as the loop holds them, so the difference is what the loop itself
//                      allocates (the window's set-up and result, spread over its steps)
// Every window runs the full 223 positions (end of text is suppressed) with the timestamp rules on.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

#include "engine/Core/Decoding/TextDecoder.h"
#include "engine/Core/Models/ModelFeatures.h"
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "platform/ml/FeatureProvider.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/TokenizerFixtures.h"

namespace {
std::atomic<std::uint64_t> allocationCount{0};
}  // namespace

// Counts every allocation of the process, so the benchmark can report what a step allocates.
void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace quindle;
using platform::ml::DataType;
using platform::ml::MultiArray;

constexpr int kThreads = 3;

struct Setup {
  std::filesystem::path folder;
  platform::ml::whisper::CheckpointConfig config = platform::ml::whisper::presetCheckpoint("base");
  engine::TextDecoder decoder;
  MultiArray encoderOutput;

  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quindle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    platform::ml::whisper::generateCheckpoint(config, 1, folder / "checkpoint");
    platform::ml::whisper::importCheckpoint(folder / "checkpoint", folder / "models");
    platform::ml::ModelConfiguration c;
    c.threadPool = std::make_shared<platform::ml::ThreadPool>(kThreads);
    decoder.model = platform::ml::loadModel(folder / "models" / "TextDecoder.mlmodelc", c);
    testsupport::TokenizerFixture fixture;
    const auto codes = testsupport::languageCodesInTokenOrder(testsupport::VocabularyLayout::multilingual);
    const std::vector<std::string_view> views(codes.begin(), codes.end());
    decoder.tokenizer = std::make_shared<engine::WhisperTokenizerWrapper>(
        engine::BpeTokenizer::fromJson(testsupport::tokenizerJson(fixture).dump(), std::nullopt), views);
    decoder.isModelMultilingual = true;
    encoderOutput = MultiArray({1, config.dModel, 1, config.sourcePositions}, DataType::float16);
    for (std::int64_t i = 0; i < encoderOutput.count(); ++i)
      encoderOutput.setValue(i, std::sin(0.37 * static_cast<double>(i)));
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

engine::DecodingOptions windowOptions() {
  engine::DecodingOptions options;
  options.usePrefillCache = false;
  options.supressTokens = {50257};             // never end: every window is 223 steps
  options.firstTokenLogProbThreshold.reset();  // random weights give a flat first token
  return options;
}

// The bare predictions of one window, positions 0 … 222 with the masks advanced as the loop does, but
// nothing else: no filters, no sampling, no cache update.
double modelStep(std::uint64_t& allocations) {
  auto& s = setup();
  auto inputs = s.decoder.prepareDecoderInputs({50258});
  inputs.reset(1, 224);
  const engine::TextDecoderInput input(inputs.inputIds, inputs.cacheLength, inputs.keyCache, inputs.valueCache,
                                       inputs.kvCacheUpdateMask, s.encoderOutput, inputs.decoderKeyPaddingMask);
  platform::ml::PredictionOptions options;
  for (const auto& f : s.decoder.model->modelDescription().outputs)
    options.outputBackings.emplace(f.name, MultiArray(f.shape, f.type));
  platform::ml::DictionaryFeatureProvider out;
  s.decoder.model->prediction(input, out, options);  // cross-attention keys and values for this encoder output
  constexpr int kSteps = 223;
  const std::uint64_t count0 = allocationCount.load();
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kSteps; ++t) {
    inputs.inputIds.setValue(0, 440 + t);
    inputs.cacheLength.setValue(0, t);
    s.decoder.model->prediction(input, out, options);
    benchmark::DoNotOptimize(out);
    inputs.decoderKeyPaddingMask.setValue(t + 1, 0);
    inputs.kvCacheUpdateMask.setValue(t, 0);
    inputs.kvCacheUpdateMask.setValue(t + 1, 1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  allocations = (allocationCount.load() - count0) / kSteps;
  return seconds / kSteps;
}

void BM_DecodeTextWindow(benchmark::State& state) {
  auto& s = setup();
  const auto options = windowOptions();
  auto inputs = s.decoder.prefillDecoderInputs(s.decoder.prepareDecoderInputs({50258}), options);
  double steps = 0, loopSeconds = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    inputs.reset(1, 224);
    engine::GreedyTokenSampler sampler(0.0f, 50257, options);
    const std::uint64_t count0 = allocationCount.load();
    const auto result = s.decoder.decodeText(s.encoderOutput, inputs, sampler, options, {});
    allocations += allocationCount.load() - count0;
    steps += result.timings->totalDecodingLoops;
    loopSeconds += result.timings->decodingLoop;
  }
  std::uint64_t modelAllocations = 0;
  const double modelSeconds = modelStep(modelAllocations);
  state.counters["ms/step"] = 1000.0 * loopSeconds / steps;
  state.counters["loop/prediction"] = (loopSeconds / steps) / modelSeconds;
  state.counters["allocs/step"] = static_cast<double>(allocations) / steps;
  state.counters["model allocs/step"] = static_cast<double>(modelAllocations);
}

}  // namespace

BENCHMARK(BM_DecodeTextWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
