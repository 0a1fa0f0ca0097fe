// What the dictation service itself adds between the end of a 5 s recording and its text, with an
// engine that answers at once: in this process, and through an engine helper process (this program
// started again with "--engine-helper"), beside the speech chunker alone on the same recording.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/EngineHelper.h"
#include "core/SonarelTranscriber.h"
#include "core/SpeechChunker.h"

namespace {

using namespace quindle;

constexpr const char* kVariant = "openai_whisper-large-v3_turbo";

// Answers every transcription with one segment over the whole audio, and German for every detection.
class InstantKit final : public core::EngineKit {
 public:
  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>&) override {
    engine::TranscriptionResult result;
    result.text = "Das ist ein kurzer Satz, wie man ihn diktiert, mit genug Zeichen für seine Länge.";
    engine::TranscriptionSegment segment;
    segment.end = static_cast<float>(samples.size()) / 16000.0f;
    segment.text = result.text;
    result.segments.push_back(segment);
    return {result};
  }
  std::map<std::string, float> detectLanguage(std::span<const float>) override { return {{"de", 0.0f}}; }
};

core::EngineKitFactory instantFactory() {
  return [](const core::EngineKitConfig&) { return std::make_unique<InstantKit>(); };
}

// 0.5 s of silence, 4 s of a tone, 0.5 s of silence.
const std::vector<float>& recording() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(5 * 16000, 0.0f);
    for (std::size_t i = 8000; i < 72000; ++i)
      s[i] = 0.1f * std::sin(2.0f * 3.14159265f * 500.0f * static_cast<float>(i) / 16000.0f);
    return s;
  }();
  return samples;
}

// A data home with a compiled-model entry, so that the transcriber finds "a model"; standard error
// (the service's log lines) silenced while the benchmarks run.
struct Setup {
  Setup() {
    char tmpl[] = "/tmp/dictation_bench_XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::filesystem::create_directories(std::filesystem::path(root) / "Tarnwick/models/dovetaneinc/sonarel-coreml" /
                                        kVariant / "AudioEncoder.mlmodelc");
    savedStderr = ::dup(2);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 2);
    ::close(devNull);
  }
  ~Setup() {
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    std::filesystem::remove_all(root);
  }
  std::string root;
  int savedStderr = -1;
};

void setup() { static Setup once; }

void BM_ChunkerAloneBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::SpeechChunker::chunks(recording(), true));
}
BENCHMARK(BM_ChunkerAloneBaseline)->Unit(benchmark::kMicrosecond);

void BM_DictationInProcess(benchmark::State& state) {
  setup();
  core::SonarelTranscriber transcriber(kVariant, core::SonarelTranscriber::defaultCompute(), std::nullopt,
                                       instantFactory());
  transcriber.prepare();
  for (auto _ : state) benchmark::DoNotOptimize(transcriber.transcribe(recording(), std::nullopt));
}
BENCHMARK(BM_DictationInProcess)->Unit(benchmark::kMicrosecond);

void BM_DictationThroughHelper(benchmark::State& state) {
  setup();
  core::SonarelTranscriber transcriber(kVariant, core::SonarelTranscriber::defaultCompute(),
                                       std::filesystem::read_symlink("/proc/self/exe"));
  transcriber.prepare();
  for (auto _ : state) benchmark::DoNotOptimize(transcriber.transcribe(recording(), std::nullopt));
}
BENCHMARK(BM_DictationThroughHelper)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == core::EngineHelper::argument) {
      core::EngineHelper::HelperState state(std::nullopt, [](const std::optional<engine::ModelComputeOptions>&, bool) {
        return std::make_unique<core::LocalEngine>(std::make_unique<InstantKit>());
      });
      return core::EngineHelper::serve(STDIN_FILENO, STDOUT_FILENO, state);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
