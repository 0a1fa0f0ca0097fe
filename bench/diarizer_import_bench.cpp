// Importing the diarizer's community-1 checkpoint: reading the two PyTorch checkpoints, the PLDA archives
// and config.yaml, writing the four model folders and loading each once. Target: at most 3 s.
//
//   QUINDLE_BENCH_COMMUNITY=<community-1 folder> bench_diarizer_import
//
// The folder as the hub holds it (config.yaml, segmentation/, embedding/, plda/). The imported models are
// left in QUINDLE_BENCH_COMMUNITY_OUT when that is set (for bench_diarization_pipeline's
// QUINDLE_BENCH_MODELS), else in a temporary folder removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ml/diarizer/CommunityImporter.h"

namespace {

namespace fs = std::filesystem;

void BM_ImportCommunity(benchmark::State& state) {
  const char* source = std::getenv("QUINDLE_BENCH_COMMUNITY");
  if (source == nullptr) {
    state.SkipWithError("QUINDLE_BENCH_COMMUNITY names no community-1 folder");
    return;
  }
  const char* out = std::getenv("QUINDLE_BENCH_COMMUNITY_OUT");
  const fs::path destination =
      out ? fs::path(out) : fs::temp_directory_path() / ("quindle-import-bench-" + std::to_string(::getpid()));
  for (auto _ : state)
    benchmark::DoNotOptimize(quindle::platform::ml::diarizer::importCommunityCheckpoint(source, destination));
  if (!out) {
    std::error_code ec;
    fs::remove_all(destination, ec);
  }
}

}  // namespace

BENCHMARK(BM_ImportCommunity)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
