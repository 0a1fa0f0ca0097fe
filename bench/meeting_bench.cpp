// The meeting recorder's costs, each beside a baseline measured in the same run:
//   BM_ReadTwoHours / BM_MixTwoHours   reading two one-hour recordings (16 kHz mono float CAF) from start to
//       end, and mixing them into a third one; "x_realtime" is meeting seconds per second of wall time on one
//       core (the target is at least 200), "peak_rss_growth_MB" how far the process's peak resident memory
//       grew during the run (flat: a few chunk buffers, whatever the length);
//   BM_DictationRecording30s / BM_MeetingRecording30s   thirty seconds of the dictation recorder on the
//       null sink's monitor, and of a meeting recording both the sine source and that monitor to files;
//       "cpu_of_one_core" is processor time over wall time of the whole process (the target is under 0.02).
// The recordings are made once and kept in the temporary folder. Without the test script's sound server
// (quindle_sine, quindle_null.monitor) the recording benchmarks skip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/AudioRecorder.h"
#include "app/audio/MeetingRecorder.h"
#include "platform/media/read/SoundFileReader.h"
#include "platform/media/write/FloatAudioStream.h"

namespace {

using namespace quindle;
using platform::media::PcmBuffer;

constexpr std::int64_t kHourFrames = 3600LL * 16000;

std::filesystem::path folder() {
  static const std::filesystem::path dir = [] {
    const auto d = std::filesystem::temp_directory_path() / "quindle-bench-meeting";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// An hour of a tone (microphone) or of a slow sweep (system sound), written once per machine.
std::filesystem::path hour(const std::string& name, double hz) {
  const auto path = folder() / name;
  if (std::filesystem::exists(path)) return path;
  const auto partial = folder() / ("partial-" + name);
  std::filesystem::remove(partial);
  auto stream = platform::media::FloatAudioStream::create(partial, app::MeetingRecorder::format);
  std::vector<float> piece(160000);
  for (std::int64_t pos = 0; pos < kHourFrames; pos += static_cast<std::int64_t>(piece.size())) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
      piece[i] = 0.4f * static_cast<float>(std::sin(2 * 3.141592653589793 * hz * static_cast<double>(pos + i) / 16000));
    }
    stream->append(piece);
  }
  stream->finish();
  std::filesystem::rename(partial, path);
  return path;
}

// The process's peak resident memory in MB; writing 5 to clear_refs starts a new peak from now.
double peakRssMB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb / 1024;
    }
  }
  return 0;
}
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ReadTwoHours(benchmark::State& state) {
  const std::vector<std::filesystem::path> inputs{hour("mic.caf", 220), hour("system.caf", 330)};
  for (auto _ : state) {
    resetPeakRss();
    const double before = peakRssMB();
    double sum = 0;
    for (const auto& path : inputs) {
      auto reader = platform::media::SoundFileReader::open(path);
      auto buffer = PcmBuffer::make(reader.format(), app::MeetingRecorder::kMixChunkFrames);
      while (const std::uint32_t n =
                 reader.read(*buffer, static_cast<std::uint32_t>(app::MeetingRecorder::kMixChunkFrames))) {
        sum += buffer->frames(0)[n - 1];
      }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["peak_rss_growth_MB"] = peakRssMB() - before;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTwoHours)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_MixTwoHours(benchmark::State& state) {
  const std::vector<std::filesystem::path> inputs{hour("mic.caf", 220), hour("system.caf", 330)};
  const auto output = folder() / "meeting.caf";
  for (auto _ : state) {
    resetPeakRss();
    const double before = peakRssMB();
    app::MeetingRecorder::mix(inputs, output, [](std::string_view) {});
    state.counters["peak_rss_growth_MB"] = peakRssMB() - before;
  }
  std::filesystem::remove(output);
  state.counters["x_realtime"] =
      benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixTwoHours)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

double processSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class Record>
void measureRecording(benchmark::State& state, Record record) {
  for (auto _ : state) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    try {
      record();
    } catch (const std::exception& error) {
      return state.SkipWithError(error.what());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["cpu_of_one_core"] = (processSeconds() - cpuStart) / wall;
  }
}

void BM_DictationRecording30s(benchmark::State& state) {
  measureRecording(state, [] {
    app::AudioRecorder recorder({.server = {}, .source = std::string("quindle_null.monitor")}, [](std::string_view) {});
    recorder.start();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    benchmark::DoNotOptimize(recorder.stop());
  });
}
BENCHMARK(BM_DictationRecording30s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MeetingRecording30s(benchmark::State& state) {
  measureRecording(state, [] {
    const auto meeting = folder() / "recording";
    std::filesystem::remove_all(meeting);
    auto recorder = std::make_unique<app::MeetingRecorder>(
        meeting,
        app::MeetingRecorder::Sources{
            .server = {}, .microphone = "quindle_sine", .systemSound = "quindle_null.monitor"},
        [](std::string_view) {});
    recorder->start();
    if (recorder->systemAudioError()) throw std::runtime_error(*recorder->systemAudioError());
    std::this_thread::sleep_for(std::chrono::seconds(30));
    // Dropped without stop(): it writes and closes both files but does not mix, which BM_MixTwoHours measures.
    recorder.reset();
  });
}
BENCHMARK(BM_MeetingRecording30s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
