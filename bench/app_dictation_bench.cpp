// The dictation model's own costs, each beside a baseline measured in the same run:
//   BM_Dictation5s / BM_StopToClipboard5s   the transcriber alone on 5 s of audio through its engine helper
//       (a generated checkpoint of large-v3-turbo size), and the model from stopAndTranscribe() until the
//       text is on the clipboard, in the history and in the kept file, over the same recording;
//   BM_CopyTenMinutes / BM_StopAndTranscribe10min   one copy of ten minutes of samples, and
//       stopAndTranscribe() on a ten-minute recording (the transcriber answers at once);
//   BM_Recording60s   sixty seconds of capture from the sound server with the meter and the continuous
//       save running: counter cpu_of_one_core = processor time / wall time of the whole process.
// The sound-server source is QUINDLE_BENCH_SOURCE, else "quindle_null.monitor" (44.1 kHz stereo, which
// needs resampling and mixing); without a server BM_Recording60s skips.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <random>
#include <thread>

#include "app/audio/AudioRecorder.h"
#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/model/AppState.h"
#include "app/model/WaitEstimate.h"
#include "core/EngineHelper.h"
#include "core/EngineKit.h"
#include "core/ModelPaths.h"
#include "core/SonarelTranscriber.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/app/DictationFakes.h"
#include "tests/support/TokenizerFixtures.h"

namespace {

using namespace quindle;
namespace fs = std::filesystem;
namespace whisper = platform::ml::whisper;

constexpr const char* kVariant = "openai_whisper-large-v3_turbo";

// A scratch folder for the history, the kept recordings and the model; removed at exit.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quindle-app-dictation-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("TARNWICK_HISTORY_ROOT", (root / "history").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);  // read by the helper as well
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
const Scratch& scratch() {
  static const Scratch made;
  return made;
}

// The large-v3-turbo-size checkpoint with a tokenizer, imported as the variant's model; `why` when the
// engine cannot be built.
struct Model {
  std::string why;
  Model() {
    const fs::path checkpoint = scratch().root / "checkpoint";
    try {
      const whisper::CheckpointConfig config = whisper::presetCheckpoint("large-v3-turbo");
      whisper::generateCheckpoint(config, 1, checkpoint);
      testsupport::TokenizerFixture tokenizer;
      tokenizer.layout = testsupport::VocabularyLayout::largeV3;
      testsupport::writeTokenizerFolder(checkpoint, tokenizer);
      whisper::importCheckpoint(checkpoint, core::ModelPaths::modelFolder(core::ModelPaths::baseDir(), kVariant));
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
};
const Model& model() {
  static const Model made;
  return made;
}

// 0.5 s of faint noise, 4 s of a voiced tone with a syllable rhythm, 0.5 s of faint noise.
std::vector<float> speechLike(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> noise(-0.003f, 0.003f);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const bool voiced = t >= 0.5 && t < seconds - 0.5;
    const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
    const double voice =
        0.1 * syllable * (std::sin(2 * std::numbers::pi * 180 * t) + 0.5 * std::sin(2 * std::numbers::pi * 360 * t));
    s[i] = noise(gen) + (voiced ? static_cast<float>(voice) : 0.0f);
  }
  return s;
}

// The dictation model with everything but the transcriber and the recorder real.
struct Harness {
  explicit Harness(core::Transcriber& transcriber, app::Recorder& recorder)
      : state(app::AppState::Services{
            .scheduler = scheduler,
            .transcriber = transcriber,
            .recorder = recorder,
            .clipboard = clipboard,
            .history = history,
            .waitEstimate = wait,
            .notifications = bus,
            .log = [](std::string_view) {},
            .ensureAccess = {},
            .saveDictationHTML = [] { return false; },
            .pageFolder = {},
            .newStream = {},
            .keptFolder = {},
        }) {}

  // Runs the main loop until the phase leaves transcribing.
  void awaitOutcome() {
    while (state.phase().kind == app::AppState::Phase::Kind::transcribing) {
      if (scheduler.runPending() == 0) std::this_thread::yield();
    }
  }

  app::VirtualScheduler scheduler;
  app::fakes::Clipboard clipboard;
  app::fakes::WaitRates rates;
  app::WaitEstimate wait{rates, [](std::string_view) {}};
  app::History history{[](std::string_view) {}};
  app::NotificationBus bus;
  app::AppState state;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Dictation5s(benchmark::State& state) {
  (void)scratch();
  if (!model().why.empty()) return state.SkipWithError(model().why.c_str());
  core::SonarelTranscriber transcriber(kVariant, core::SonarelTranscriber::defaultCompute(),
                                       fs::read_symlink("/proc/self/exe"));
  transcriber.prepare();
  const auto recording = speechLike(5);
  for (auto _ : state) benchmark::DoNotOptimize(transcriber.transcribe(recording, std::nullopt));
}
BENCHMARK(BM_Dictation5s)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StopToClipboard5s(benchmark::State& state) {
  (void)scratch();
  if (!model().why.empty()) return state.SkipWithError(model().why.c_str());
  core::SonarelTranscriber transcriber(kVariant, core::SonarelTranscriber::defaultCompute(),
                                       fs::read_symlink("/proc/self/exe"));
  transcriber.prepare();
  app::fakes::Recorder recorder;
  Harness h(transcriber, recorder);
  const auto recording = speechLike(5);
  double recognised = 0;
  for (auto _ : state) {
    h.state.startRecording();
    recorder.deliver(recording, 0.1f);
    h.scheduler.advance(app::seconds(5));
    const auto start = std::chrono::steady_clock::now();
    h.state.stopAndTranscribe();
    h.awaitOutcome();
    state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
    // Random weights often recognise nothing; the run then ends with the "nothing recognised" entry instead
    // of the clipboard, which costs the model the same.
    recognised += h.state.phase().kind == app::AppState::Phase::Kind::result ? 1 : 0;
  }
  state.counters["recognised"] = recognised;
}
BENCHMARK(BM_StopToClipboard5s)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

const std::vector<float>& tenMinutes() {
  static const std::vector<float> samples = speechLike(600);
  return samples;
}

void BM_CopyTenMinutes(benchmark::State& state) {
  const auto& samples = tenMinutes();
  for (auto _ : state) {
    std::vector<float> copy = samples;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyTenMinutes)->Unit(benchmark::kMillisecond);

void BM_StopAndTranscribe10min(benchmark::State& state) {
  (void)scratch();
  app::fakes::Transcriber transcriber;
  app::fakes::Recorder recorder;
  Harness h(transcriber, recorder);
  const auto& samples = tenMinutes();
  for (auto _ : state) {
    state.PauseTiming();
    transcriber.answer("zehn Minuten");
    h.state.startRecording();
    recorder.sink().reserve(app::AudioSink::kReservedSamples);
    // Delivered over the ten minutes, so that the continuous save has kept up as in a real recording.
    for (std::size_t at = 0; at < samples.size(); at += 48000) {
      recorder.deliver(
          std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                             samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 48000, samples.size()))),
          0.1f);
      h.scheduler.advance(app::seconds(3));
    }
    state.ResumeTiming();
    h.state.stopAndTranscribe();
    state.PauseTiming();
    h.awaitOutcome();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopAndTranscribe10min)->Iterations(5)->Unit(benchmark::kMillisecond);

double processSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_Recording60s(benchmark::State& state) {
  (void)scratch();
  const char* named = std::getenv("QUINDLE_BENCH_SOURCE");
  app::AudioRecorder recorder({.server = {}, .source = std::string(named != nullptr ? named : "quindle_null.monitor")});
  app::fakes::Transcriber transcriber;
  Harness h(transcriber, recorder);
  for (auto _ : state) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    h.state.startRecording();
    if (h.state.phase().kind != app::AppState::Phase::Kind::recording)
      return state.SkipWithError(("no recording: " + h.state.phase().text).c_str());
    // The main loop's timers at their own pace: the meter every 1/30 s, the save every 3 s.
    const auto step = app::seconds(app::AppState::kMeterInterval);
    auto next = wallStart;
    while (std::chrono::steady_clock::now() - wallStart < std::chrono::seconds(60)) {
      next += step;
      std::this_thread::sleep_until(next);
      h.scheduler.advance(step);
    }
    const auto captured = static_cast<double>(recorder.sink().count());
    h.state.cancelRecording(false);
    const double wall = seconds(std::chrono::steady_clock::now() - wallStart);
    state.counters["cpu_of_one_core"] = (processSeconds() - cpuStart) / wall;
    state.counters["samples"] = captured;
  }
}
BENCHMARK(BM_Recording60s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
