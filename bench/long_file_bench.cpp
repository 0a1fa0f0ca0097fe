// Twenty minutes of the trained checkpoint's held-out recordings (QUINDLE_TEST_MODEL) one after another
// with pauses of 0.3 to 2.2 s, transcribed as quindle-transcribe does it (greedy, no fallback, timestamps
// with the first one at most 1 s into a window), beside a baseline in the same run: the same audio decoded
// without timestamps, which the timestamp rules do not touch. Runs of the two alternate.
// Counters:
//   timestamps_s, text_only_s   wall seconds of one transcription each
//   timestamps/text_only        their ratio: what decoding with timestamps costs over plain text; empty
//                               timestamp-only segments or windows that never advance would show here
//   windows, segments           of the run with timestamps
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

constexpr std::size_t kSampleRate = 16000;
constexpr std::size_t kTwentyMinutes = 20 * 60 * kSampleRate;

struct Fixture {
  fs::path folder;
  std::unique_ptr<Sonarel> engine;
  std::vector<float> audio;
};

std::vector<float> twentyMinutesOf(const fs::path& recordings) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(recordings))
    if (entry.path().extension() == ".wav") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<float> audio;
  for (std::size_t k = 0; !files.empty() && audio.size() < kTwentyMinutes; ++k) {
    const auto speech = AudioProcessor::loadAudioAsFloatArray(files[k % files.size()].string());
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.resize(audio.size() + 4800 + (k * 7919 % 20) * 1600, 0.0f);
  }
  audio.resize(kTwentyMinutes);
  return audio;
}

Fixture* fixture() {
  static std::unique_ptr<Fixture> shared = []() -> std::unique_ptr<Fixture> {
    const char* root = std::getenv("QUINDLE_TEST_MODEL");
    if (root == nullptr) return nullptr;
    auto f = std::make_unique<Fixture>();
    f->folder = fs::temp_directory_path() / "quindle-long-file-bench";
    fs::remove_all(f->folder);
    quindle::platform::ml::whisper::importCheckpoint(root, f->folder);
    SonarelConfig config;
    config.modelFolder = f->folder.string();
    config.download = false;
    f->engine = std::make_unique<Sonarel>(config);
    f->audio = twentyMinutesOf(fs::path(root) / "test");
    return f;
  }();
  return shared.get();
}

double secondsOf(Sonarel& engine, const std::vector<float>& audio, const DecodingOptions& options,
                 std::vector<TranscriptionResult>* results = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  auto out = engine.transcribe(audio, options, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(out);
  if (results != nullptr) *results = std::move(out);
  return seconds;
}

void BM_TwentyMinutesGreedy(benchmark::State& state) {
  Fixture* f = fixture();
  if (f == nullptr) {
    state.SkipWithError("QUINDLE_TEST_MODEL is not set (the trained test checkpoint)");
    return;
  }
  DecodingOptions timestamps;
  timestamps.language = "en";
  timestamps.detectLanguage = false;
  timestamps.temperatureFallbackCount = 0;
  timestamps.maxInitialTimestamp = 1.0f;
  timestamps.skipSpecialTokens = true;
  DecodingOptions textOnly = timestamps;
  textOnly.withoutTimestamps = true;

  double withTimestamps = 0, withoutTimestamps = 0;
  std::size_t windows = 0, segments = 0;
  for (auto _ : state) {
    std::vector<TranscriptionResult> results;
    const double seconds = secondsOf(*f->engine, f->audio, timestamps, &results);
    withTimestamps += seconds;
    withoutTimestamps += secondsOf(*f->engine, f->audio, textOnly);
    state.SetIterationTime(seconds);
    windows = segments = 0;
    for (const auto& r : results) {
      windows += static_cast<std::size_t>(r.timings.totalDecodingWindows);
      segments += r.segments.size();
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["timestamps_s"] = withTimestamps / runs;
  state.counters["text_only_s"] = withoutTimestamps / runs;
  state.counters["timestamps/text_only"] = withoutTimestamps > 0 ? withTimestamps / withoutTimestamps : 0;
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_TwentyMinutesGreedy)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
