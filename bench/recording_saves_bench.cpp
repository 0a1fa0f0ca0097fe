// The cost of keeping a recording on disk while it runs: every save appends what the microphone gave since
// the last one and brings the file's header up to date, so that a kill keeps what was said up to one
// interval before it. BM_RecordingSaves/<ms> runs a one-minute recording at saves every <ms> milliseconds,
// on the stream's own writer thread as the application does. Counters: "core_share", the share of one core
// the saves take while the recording runs (processor time of the process over the recording's length, so
// the writer thread counts), to set against the 2 % a recording may cost; "per_save_us", one save's time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/audio/LastRecording.h"

namespace {

namespace fs = std::filesystem;
using quindle::app::LastRecording::Stream;
constexpr int kRate = quindle::app::LastRecording::kSampleRate;
constexpr double kRecordingSeconds = 60;

double processSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_RecordingSaves(benchmark::State& state) {
  const double interval = static_cast<double>(state.range(0)) / 1000.0;
  const fs::path root = fs::temp_directory_path() / ("quindle_bench_saves_" + std::to_string(::getpid()));
  ::setenv("TARNWICK_HISTORY_ROOT", root.c_str(), 1);
  const auto piece = static_cast<std::size_t>(interval * kRate);
  std::vector<float> samples(piece);
  for (std::size_t i = 0; i < piece; ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  const int saves = static_cast<int>(kRecordingSeconds / interval);
  double cpu = 0;
  for (auto _ : state) {
    const double before = processSeconds();
    {
      Stream stream;
      for (int s = 0; s < saves; ++s) stream.append(samples);
      stream.finish();
      stream.drain();
    }
    cpu += processSeconds() - before;
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["core_share"] = cpu / runs / kRecordingSeconds;
  state.counters["per_save_us"] = 1e6 * cpu / runs / saves;
  fs::remove_all(root);
}
BENCHMARK(BM_RecordingSaves)->Arg(500)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
