// One hour of synthetic two-voice audio diarized end to end (segmentation and embedding extraction on
// their two threads, clustering, reconstruction) with the community-size model set (generated weights),
// on a pool of 8 threads and on one with a thread per processor the process may run on (its affinity mask, as
// taskset leaves it). Targets: at most 3 minutes on 8 threads, peak resident memory below 1,500 MB with the
// samples, and a load like a real conversation's: at least 1.5 embedding-model calls per window.
//
//   bench_diarization_pipeline --benchmark_counters_tabular=true
//   QUINDLE_BENCH_MINUTES=10 bench_diarization_pipeline   (a shorter recording)
//   QUINDLE_BENCH_MODELS=<model folder> bench_diarization_pipeline   (another set, e.g. one imported by
//                                                                    bench_diarizer_import)
//   QUINDLE_BENCH_THREADS=4 bench_diarization_pipeline   (that pool size alone: on a machine shared with
//                                                       other work, old and new builds taking turns)
//
// Another set's segmentation is balanced the same way as the generated one's, in a copy of the set, so
// random imported weights give a conversation's load too.
//
// Counters: "of_budget" is the run's wall time (prepare and cluster) over the budget for its length
// (3 minutes an hour), the baseline; the PipelineTimings stages in seconds ("seg_s", "emb_s", "clu_s",
// "post_s", "wall_s"); "emb_per_win" the embedding-model calls per window (the set's segmentation is
// balanced between two speakers first, see conversationalShift); "peak_MB" the process's peak resident
// memory during the run. BM_SegmentationAlone runs the segmentation worker by itself on the same pool: its
// time against "seg_s" shows what sharing the pool with the extraction costs (a loop started while
// another runs gets only its caller's thread).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <span>
#include <string>

#include "diarization/Offline/Core/OfflineDiarizerManager.h"
#include "diarization/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"
#include "tests/support/SegmentationBalance.h"

namespace {

using namespace quindle;
namespace ml = platform::ml;
namespace fs = std::filesystem;

constexpr int kRate = 16000;

int minutes() {
  const char* v = std::getenv("QUINDLE_BENCH_MINUTES");
  const int m = v ? std::atoi(v) : 60;
  return m > 0 ? m : 60;
}

// Two voices taking turns of 1 to 6 s with short pauses: harmonic stacks at 120 Hz and 210 Hz whose
// loudness wavers like syllables, over a faint noise floor.
const std::vector<float>& conversation() {
  static const std::vector<float> samples = [] {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> turn(1.0, 6.0), pause(0.1, 0.6);
    std::normal_distribution<float> floor(0.0f, 0.003f);
    const auto total = static_cast<std::size_t>(minutes()) * 60 * kRate;
    std::vector<float> out;
    out.reserve(total);
    int voice = 0;
    while (out.size() < total) {
      const double f0 = voice == 0 ? 120.0 : 210.0;
      const auto n = static_cast<std::size_t>(turn(rng) * kRate);
      for (std::size_t i = 0; i < n && out.size() < total; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double syllables = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
        out.push_back(static_cast<float>(0.15 * syllables * v) + floor(rng));
      }
      const auto gap = static_cast<std::size_t>(pause(rng) * kRate);
      for (std::size_t i = 0; i < gap && out.size() < total; ++i) out.push_back(floor(rng));
      voice = 1 - voice;
    }
    return out;
  }();
  return samples;
}

std::shared_ptr<ml::ThreadPool> poolFor(int threads);

// Random weights label nearly every frame with one powerset class, whatever the audio: a window then
// yields one embedding, where a conversation gives nearly two. So the set is generated twice: the first
// segmentation's scores on the first windows of the recording tell how far the classifier's biases must
// move for the two one-speaker classes to take the frames about half and half, and the second set has
// that shift.
std::vector<float> conversationalShift(const fs::path& folder, std::span<const float> samples) {
  return testsupport::conversationalShift(folder / "Segmentation.mlmodelc", samples, poolFor(8));
}

// The community-sized set, generated once per run and removed when the program ends.
struct GeneratedSet {
  fs::path folder = fs::temp_directory_path() / ("quindle-pipeline-bench-" + std::to_string(::getpid()));
  GeneratedSet() {
    auto preset = ml::diarizer::diarizerPreset("community");
    ml::diarizer::generateDiarizerModels(preset, 1, folder);
    preset.classifierBiasShift = conversationalShift(folder, conversation());
    ml::diarizer::generateDiarizerModels(preset, 1, folder);
  }
  ~GeneratedSet() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// A copy of another set whose classifier biases move by conversationalShift, as the generated set's do.
struct BalancedCopy {
  fs::path folder = fs::temp_directory_path() / ("quindle-pipeline-bench-" + std::to_string(::getpid()));
  explicit BalancedCopy(const fs::path& from) {
    fs::copy(from, folder, fs::copy_options::recursive);
    testsupport::shiftClassifierBiases(folder / "Segmentation.mlmodelc" / "model.safetensors",
                                       conversationalShift(folder, conversation()));
  }
  ~BalancedCopy() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const fs::path& modelFolder() {
  static const fs::path given = [] {
    const char* v = std::getenv("QUINDLE_BENCH_MODELS");
    return v ? fs::path(v) : fs::path();
  }();
  if (!given.empty()) {
    static const BalancedCopy copy(given);
    return copy.folder;
  }
  static const GeneratedSet set;
  return set.folder;
}

// Passes every prediction to the real network and counts the inputs it was given.
class CountingModel final : public ml::Model {
 public:
  explicit CountingModel(std::shared_ptr<const ml::Model> inner)
      : Model(inner->modelDescription(), inner->configuration()), inner_(std::move(inner)) {}
  mutable std::atomic<std::int64_t> calls{0};

 protected:
  std::unique_ptr<ml::FeatureProvider> predictValidated(const ml::FeatureProvider& input,
                                                        const ml::PredictionOptions& options) const override {
    calls += batchOf(input);
    return inner_->prediction(input, options);
  }
  std::vector<std::unique_ptr<ml::FeatureProvider>> predictBatchValidated(
      std::span<const ml::FeatureProvider* const> inputs, const ml::PredictionOptions& options) const override {
    for (const auto* input : inputs) calls += batchOf(*input);
    return inner_->predictions(inputs, options);
  }

 private:
  static std::int64_t batchOf(const ml::FeatureProvider& input) {
    const ml::MultiArray* weights = input.featureArray("weights");
    return weights && !weights->shape().empty() ? weights->shape()[0] : 1;
  }
  std::shared_ptr<const ml::Model> inner_;
};

struct LoadedSet {
  diarization::OfflineDiarizerModels models;
  std::shared_ptr<CountingModel> embedding;
};

LoadedSet loadSet(const std::shared_ptr<ml::ThreadPool>& pool) {
  ml::ModelConfiguration c;
  c.threadPool = pool;
  LoadedSet set;
  set.models.segmentationModel = ml::loadModel(modelFolder() / "Segmentation.mlmodelc", c);
  set.models.fbankModel = ml::loadModel(modelFolder() / "FBank.mlmodelc", c);
  set.embedding = std::make_shared<CountingModel>(ml::loadModel(modelFolder() / "Embedding.mlmodelc", c));
  set.models.embeddingModel = set.embedding;
  set.models.pldaRhoModel = ml::loadModel(modelFolder() / "PldaRho.mlmodelc", c);
  set.models.pldaPsi = diarization::OfflineDiarizerModels::loadPLDAPsi(modelFolder());
  return set;
}

std::shared_ptr<ml::ThreadPool> poolFor(int threads) {
  static std::mutex m;
  static std::map<int, std::shared_ptr<ml::ThreadPool>> pools;
  std::lock_guard lock(m);
  auto& pool = pools[threads];
  if (!pool) pool = std::make_shared<ml::ThreadPool>(threads);
  return pool;
}

// Starts a new peak for the resident memory ("VmHWM").
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_DiarizeConversation(benchmark::State& state) {
  const auto& samples = conversation();
  auto pool = poolFor(static_cast<int>(state.range(0)));
  auto set = loadSet(pool);
  diarization::OfflineDiarizerManager manager(diarization::OfflineDiarizerConfig::defaultConfig());
  manager.initialize(set.models);
  diarization::DiarizationResult result;
  double runSeconds = 0;
  for (auto _ : state) {
    resetPeak();
    set.embedding->calls = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto prepared = manager.prepare(std::span<const float>(samples));
    result = manager.cluster(prepared);
    runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["windows"] = static_cast<double>(prepared.segmentationChunkCount());
    state.counters["emb_per_win"] = static_cast<double>(set.embedding->calls.load()) /
                                    static_cast<double>(std::max<std::int64_t>(1, prepared.segmentationChunkCount()));
    state.counters["wall_s"] = prepared.prepareWallSeconds;
  }
  const auto& t = *result.timings;
  state.counters["threads"] = pool->threadCount();
  state.counters["peak_MB"] = peakMegabytes();
  state.counters["seg_s"] = t.segmentationSeconds();
  state.counters["emb_s"] = t.embeddingExtractionSeconds();
  state.counters["clu_s"] = t.speakerClusteringSeconds();
  state.counters["post_s"] = t.postProcessingSeconds();
  state.counters["total_s"] = t.totalProcessingSeconds();
  state.counters["speakers"] = static_cast<double>(result.speakerDatabase ? result.speakerDatabase->size() : 0);
  const double budget = 180.0 * minutes() / 60.0;
  // The stages overlap (segmentation and extraction run side by side), so the budget is held against the
  // run's wall time, not their sum.
  state.counters["of_budget"] = runSeconds / budget;
}

void BM_SegmentationAlone(benchmark::State& state) {
  const auto& samples = conversation();
  auto pool = poolFor(static_cast<int>(state.range(0)));
  auto set = loadSet(pool);
  const auto config = diarization::OfflineDiarizerConfig::defaultConfig();
  const models::SpanAudioSampleSource source(samples);
  for (auto _ : state) {
    diarization::OfflineSegmentationProcessor processor;
    benchmark::DoNotOptimize(processor.process(source, *set.models.segmentationModel, config));
  }
  state.counters["threads"] = pool->threadCount();
}

int chosenThreads() {
  const char* v = std::getenv("QUINDLE_BENCH_THREADS");
  return v != nullptr ? std::max(0, std::atoi(v)) : 0;
}

// 8 threads and one per processor the process may run on (hardware_concurrency() counts the machine's, not
// the taskset's), or QUINDLE_BENCH_THREADS alone.
void poolSizes(benchmark::internal::Benchmark* b) {
  if (chosenThreads() > 0) {
    b->Arg(chosenThreads());
    return;
  }
  b->Arg(8)->Arg(static_cast<int>(ml::ThreadPool::usableProcessors().size()));
}

// 8 threads, or QUINDLE_BENCH_THREADS (on one, the "CPU" column is the stage's processor time: everything
// runs on the benchmark's thread).
void onePoolSize(benchmark::internal::Benchmark* b) { b->Arg(chosenThreads() > 0 ? chosenThreads() : 8); }

}  // namespace

BENCHMARK(BM_DiarizeConversation)->Apply(poolSizes)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SegmentationAlone)->Apply(onePoolSize)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
