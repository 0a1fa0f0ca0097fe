// The time from the end of a 5 s recording to its dictation text with the speech engine built into this
// program, on a generated checkpoint of large-v3-turbo size (random weights: the text is noise, but the
// engine does every step a real dictation needs, retries and re-readings included). The engine runs in
// an engine helper process (this program started again with "--engine-helper"), as in the application.
//
// Cores: before a transcriber starts its helper, every thread of this process is pinned to the first N
// processors the process may use; the helper inherits that. Arg 0 means all of them. The engine may still
// size its own thread pool by the processors the machine has, so "2 cores" is 2 cores' worth of CPU
// time, not a 2-core machine's pool.
//
// Counters, all measured in this run:
//   x_realtime  seconds of recording per second of waiting for the text (above 1: faster than speech)
//   load_s      seconds the helper took to load the engine (prepare), outside the timed loop
//
// While this build has no speech engine, every benchmark skips with the engine's own reason.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/EngineHelper.h"
#include "core/EngineKit.h"
#include "core/ModelPaths.h"
#include "core/SonarelTranscriber.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/TokenizerFixtures.h"

namespace {

using namespace quindle;
namespace fs = std::filesystem;
namespace whisper = platform::ml::whisper;

constexpr const char* kVariant = "openai_whisper-large-v3_turbo";
constexpr double kRecordingSeconds = 5.0;

// A checkpoint of `preset` size with a tokenizer, imported as the variant's model folder under `base`.
void installModel(const std::string& preset, const fs::path& scratch, const fs::path& base) {
  const fs::path checkpoint = scratch / ("checkpoint-" + preset);
  const whisper::CheckpointConfig config = whisper::presetCheckpoint(preset);
  whisper::generateCheckpoint(config, 1, checkpoint);
  testsupport::TokenizerFixture tokenizer;
  tokenizer.layout = config.vocabulary == testsupport::vocabularySize(testsupport::VocabularyLayout::largeV3)
                         ? testsupport::VocabularyLayout::largeV3
                         : testsupport::VocabularyLayout::multilingual;
  testsupport::writeTokenizerFolder(checkpoint, tokenizer);
  const fs::path folder = core::ModelPaths::modelFolder(base, kVariant);
  fs::remove_all(folder);
  whisper::importCheckpoint(checkpoint, folder);
}

// A data home holding the large-v3-turbo-size model, made once per run and removed at exit. When the
// engine cannot be built even from a tiny checkpoint, `why` says so and nothing large is generated.
struct Model {
  fs::path root;
  std::string why;

  Model() {
    std::string pattern = (fs::temp_directory_path() / "quindle-dictation-engine-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      why = "no temporary folder";
      return;
    }
    root = pattern;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);  // read by the helper as well
    const fs::path base = core::ModelPaths::baseDir();
    try {
      installModel("tiny", root, base);
      (void)core::defaultEngineKitFactory()(
          {core::ModelPaths::modelFolder(base, kVariant), base, core::SonarelTranscriber::defaultCompute()});
      fs::remove_all(root / "checkpoint-tiny");
      installModel("large-v3-turbo", root, base);
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  ~Model() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

const Model& model() {
  static const Model made;
  return made;
}

// 0.5 s of faint noise, 4 s of a voiced tone with a syllable rhythm, 0.5 s of faint noise.
const std::vector<float>& recording() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(static_cast<std::size_t>(kRecordingSeconds * 16000));
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> noise(-0.003f, 0.003f);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double t = static_cast<double>(i) / 16000.0;
      const bool voiced = i >= 8000 && i < 72000;
      const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      const double voice =
          0.1 * syllable * (std::sin(2 * std::numbers::pi * 180 * t) + 0.5 * std::sin(2 * std::numbers::pi * 360 * t));
      s[i] = noise(gen) + (voiced ? static_cast<float>(voice) : 0.0f);
    }
    return s;
  }();
  return samples;
}

// Pins every thread of this process to the first `cores` allowed processors (0: all allowed ones).
// Returns the number of processors now in use.
int pinProcess(int cores) {
  static const cpu_set_t allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    return set;
  }();
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && (cores == 0 || taken < cores); ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    ::sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof chosen, &chosen);
  }
  return taken;
}

void BM_TimeToTextOfFiveSeconds(benchmark::State& state) {
  const Model& m = model();
  if (!m.why.empty()) {
    state.SkipWithError(("waits for the speech engine: " + m.why).c_str());
    return;
  }
  const int cores = pinProcess(static_cast<int>(state.range(0)));
  state.counters["cores"] = cores;
  try {
    core::SonarelTranscriber transcriber(kVariant, core::SonarelTranscriber::defaultCompute(),
                                         fs::read_symlink("/proc/self/exe"));
    const auto loadStart = std::chrono::steady_clock::now();
    transcriber.prepare();
    state.counters["load_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    for (auto _ : state) benchmark::DoNotOptimize(transcriber.transcribe(recording(), std::nullopt));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  pinProcess(0);
  state.counters["x_realtime"] =
      benchmark::Counter(kRecordingSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimeToTextOfFiveSeconds)
    ->ArgName("cores")
    ->Arg(2)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == core::EngineHelper::argument) {
      core::EngineHelper::run(kVariant, core::SonarelTranscriber::defaultCompute(), core::defaultEngineKitFactory());
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
