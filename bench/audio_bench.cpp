// Loading an hour of MP3 as 16 kHz mono samples on one core. The figure to read is "x_realtime": audio
// seconds loaded per second of wall time (the target is at least 200). "decode_only" reads the same file
// at its own rate and channels, so the cost of down-mixing and resampling shows as the ratio of the two.
#include "engine/Core/Audio/AudioProcessor.h"
#include "platform/media/decode/AudioFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

constexpr double kSeconds = 3600.0;

// Made once per machine and kept in the temporary folder for later runs.
const std::string& hourOfMp3() {
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() / "quindle-bench-audio";
    std::filesystem::create_directories(dir);
    const auto file = dir / "hour-44100-stereo-128k.mp3";
    if (!std::filesystem::exists(file)) {
      const auto partial = dir / "partial.mp3";
      const std::string command =
          "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
          "\"sine=frequency=220:sample_rate=44100:duration=3600\" "
          "-f lavfi -i \"anoisesrc=color=pink:sample_rate=44100:amplitude=0.05:duration=3600\" "
          "-filter_complex amix=inputs=2 -ac 2 -c:a libmp3lame -b:a 128k \"" +
          partial.string() + "\"";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the benchmark MP3");
      std::filesystem::rename(partial, file);
    }
    return file.string();
  }();
  return path;
}

void BM_LoadHourOfMp3(benchmark::State& state) {
  const std::string& path = hourOfMp3();
  std::size_t samples = 0;
  for (auto _ : state) {
    const auto loaded = quindle::engine::AudioProcessor::loadAudioAsFloatArray(path);
    samples = loaded.size();
    benchmark::DoNotOptimize(loaded.data());
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadHourOfMp3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void BM_DecodeOnlyHourOfMp3(benchmark::State& state) {
  const std::string& path = hourOfMp3();
  for (auto _ : state) {
    auto file = quindle::platform::media::AudioFile::open(path);
    auto buffer = quindle::platform::media::PcmBuffer::make(file.fileFormat(), 1323000);
    while (file.read(*buffer, 1323000) > 0) benchmark::DoNotOptimize(buffer->channel(0).data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOnlyHourOfMp3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
