// Batched transcription through the engine facade: eight held-out recordings of the trained checkpoint
// (QUINDLE_TEST_MODEL) decoded greedily, with 1, 2, 4 and 8 concurrent window loops. The ratio of the
// items per second to the one-worker run shows what running a batch's window loops at once gains.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Core/Audio/AudioProcessor.h"
#include "engine/Core/Facade/Sonarel.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace {

namespace fs = std::filesystem;
using namespace quindle::engine;

struct Fixture {
  fs::path folder;
  std::unique_ptr<Sonarel> engine;
  std::vector<std::vector<float>> audio;
};

Fixture* fixture() {
  static std::unique_ptr<Fixture> shared = []() -> std::unique_ptr<Fixture> {
    const char* root = std::getenv("QUINDLE_TEST_MODEL");
    if (root == nullptr) return nullptr;
    auto f = std::make_unique<Fixture>();
    f->folder = fs::temp_directory_path() / "quindle-facade-bench";
    fs::remove_all(f->folder);
    quindle::platform::ml::whisper::importCheckpoint(root, f->folder);
    SonarelConfig config;
    config.modelFolder = f->folder.string();
    config.download = false;
    f->engine = std::make_unique<Sonarel>(config);
    for (int i = 0; i < 8; ++i) {
      const std::string name = (i % 2 ? "de_0" : "en_0") + std::to_string(i) + ".wav";
      f->audio.push_back(AudioProcessor::loadAudioAsFloatArray((fs::path(root) / "test" / name).string()));
    }
    return f;
  }();
  return shared.get();
}

void BM_BatchedTranscription(benchmark::State& state) {
  Fixture* f = fixture();
  if (f == nullptr) {
    state.SkipWithError("QUINDLE_TEST_MODEL is not set (the trained test checkpoint)");
    return;
  }
  DecodingOptions options;
  options.language = "en";
  options.temperatureFallbackCount = 0;
  options.concurrentWorkerCount = state.range(0);
  for (auto _ : state) {
    auto outcomes = f->engine->transcribeWithResults(f->audio, options, {});
    benchmark::DoNotOptimize(outcomes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f->audio.size()));
}
BENCHMARK(BM_BatchedTranscription)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
