// How long a user waits for the model: the engine helper started as the application starts it, from
// the process's start to its reply to "load" (the main engine's networks loaded: the helper replies before
// the warm-up, which then runs on the thread that serves the requests, so a request sent right after the
// reply waits for the warm-up's rest), and quindle-transcribe of one second of silence, on a generated
// large-v3-turbo-size checkpoint (random weights) in both weight forms, beside the time of reading the
// checkpoint's bytes once from the page cache in the same run.
// The checkpoint is generated to end its text at once (CheckpointConfig::endsTextAtOnce: the decoder's
// final norm bias points along the end-of-text token's row), as a trained model does on the warm-up's
// noise and on silence; plain random weights never end a text, and the warm-up would time a full window
// of decoding and every temperature fallback, which no user meets. The warm-up's own work is unchanged.
//   BM_ReadCheckpoint                    the weights file read once into memory (page cache warm)
//   BM_HelperStartToLoad/<form>          spawn "quindle --engine-helper", send "load", read the reply
//                                        (footprint_MB: the footprint the reply gives)
//   BM_HelperStartToExit                 spawn "quindle --engine-helper" and close its input at once: the
//                                        process's own start and end
//   BM_HelperStartToLoad/<form>_2cores   the same with the helper held to two processors (as taskset -c 0,1)
//   BM_TranscribeOneSecond/<form>        quindle-transcribe of a 1 s silent file with the same model folder
//   BM_LoadNetwork/<form>_<network>      one network loaded in this process, nothing shared with an earlier
//                                        load: where a helper's start goes (the rest is the warm-up and the
//                                        start of the process); the encoder reads its stored packed copy
//   BM_LoadNetwork/<form>_encoder_packing the same with the stored copy removed first: packing every weight
//                                        and storing the copy again, as an import or the first load does
//   BM_FirstAndSecondRun/<form>[_2cores]  a fresh helper's fallback engine (loaded without a warm-up) runs the
//                                        warm-up's 2 s of faint noise in "de", then other such noise: what
//                                        the first run of the networks pays that the second does not, from
//                                        each run's timings
//                                        (first_s, second_s; the encoder window in encode1_s, encode2_s)
//   BM_RunsAfterLoad/<form>              "load" answered, then two "run" requests of 5 s of audio
//                                        each, as two dictations: a tone under two different draws of
//                                        faint noise, so that the second makes its own cross-attention
//                                        keys and values (run1_s, which holds the warm-up's rest, run2_s; from
//                                        each run's timings the encoder window's encode1/encode2 and the
//                                        rest of the decoding loop's decode1/decode2)
//   BM_FirstTextAfterStart/<form>[_2cores]  the helper started with "load" and a "run" of 5 s of audio (the
//                                        tone under faint noise) sent at once, as when the first dictation
//                                        is asked for before the model is ready: start to the run's reply
//                                        (first_text_s) and to the load's (ready_s); with
//                                        $QUINDLE_BENCH_BASELINE_HELPER, that build is started in turn with
//                                        this one, the order changing every time (baseline_first_text_s,
//                                        baseline_ready_s, first_text/baseline of the medians)
//   (x_read: the figure over BM_ReadCheckpoint's median in this run)
// The checkpoint is written once under $QUINDLE_BENCH_DIR (default /tmp/quindle-bench), 1.6 GB, and
// reused (in a folder of its own: the other benchmarks' plain checkpoint is left as it is). $QUINDLE_BENCH_HELPER and
// $QUINDLE_BENCH_TRANSCRIBE name other builds of the two programs to time instead (an older build, for a
// before-and-after in one run beside the same read); $QUINDLE_BENCH_HELPER_LOG=1 lets the helper's log through to
// standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/EngineReply.h"
#include "core/EngineRequest.h"
#include "core/Wire.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/process/ChildProcess.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelDescription.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "platform/ml/whisper/TokenizerGenerator.h"

namespace {

namespace fs = std::filesystem;
using namespace quindle;
using Clock = std::chrono::steady_clock;

constexpr const char* kPreset = "large-v3-turbo";
constexpr const char* kFolder = "large-v3-turbo-ends-text";
constexpr const char* kVariant = "openai_whisper-large-v3_turbo";

fs::path benchFolder() {
  const char* dir = std::getenv("QUINDLE_BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp/quindle-bench");
}

fs::path checkpointFolder() {
  const fs::path checkpoint = benchFolder() / kFolder / "checkpoint";
  if (!fs::exists(checkpoint / "model.safetensors")) {
    platform::ml::whisper::CheckpointConfig config = platform::ml::whisper::presetCheckpoint(kPreset);
    config.endsTextAtOnce = true;
    platform::ml::whisper::generateCheckpoint(config, 1, checkpoint);
  }
  if (!fs::exists(checkpoint / "tokenizer.json"))
    platform::ml::whisper::writeByteLevelTokenizer(checkpoint,
                                                   platform::ml::whisper::presetCheckpoint(kPreset).vocabulary);
  return checkpoint;
}

// A data folder ($XDG_DATA_HOME) holding the checkpoint imported in `form` where the helper looks for it.
fs::path dataHome(const std::string& form) {
  const fs::path home = benchFolder() / kFolder / ("home-" + form);
  const fs::path models = home / "Tarnwick" / "models" / "dovetaneinc" / "sonarel-coreml" / kVariant;
  if (!fs::exists(models / "TextDecoder.mlmodelc" / platform::ml::kDescriptionFileName))
    platform::ml::whisper::importCheckpoint(checkpointFolder(), models, form);
  return home;
}

fs::path silentSecond() {
  const fs::path file = benchFolder() / "silent-1s.wav";
  if (fs::exists(file)) return file;
  // 16 kHz mono 16-bit PCM, one second of zeros.
  const std::uint32_t samples = 16000, bytes = samples * 2;
  std::string wav = "RIFF";
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto put16 = [&](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(36 + bytes);
  wav += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(16000);
  put32(32000);
  put16(2);
  put16(16);
  wav += "data";
  put32(bytes);
  wav.append(bytes, '\0');
  fs::create_directories(file.parent_path());
  platform::files::writeFileAtomically(file, wav);
  return file;
}

std::string program(const char* variable, const char* built) {
  const char* other = std::getenv(variable);
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(built);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double& readSeconds() {
  static double seconds = 0;
  return seconds;
}

void reportAgainstRead(benchmark::State& state, const std::vector<double>& runs) {
  const double m = median(runs);
  state.counters["median_s"] = m;
  if (readSeconds() > 0) state.counters["x_read"] = m / readSeconds();
}

void BM_ReadCheckpoint(benchmark::State& state) {
  const fs::path weights = checkpointFolder() / "model.safetensors";
  std::vector<char> buffer(std::size_t{8} << 20);
  std::vector<double> runs;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int fd = ::open(weights.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("the checkpoint cannot be opened");
      return;
    }
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(runs.back());
  }
  readSeconds() = median(runs);
  reportAgainstRead(state, runs);
}

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind(name + "=", 0) != 0) env.emplace_back(*e);
  env.push_back(name + "=" + value);
  return env;
}

// Holds the calling thread, and so every process it starts, to its first `processors` allowed processors
// (all when 0) while it lives.
class ProcessorLimit {
 public:
  explicit ProcessorLimit(int processors) {
    if (processors <= 0 || ::sched_getaffinity(0, sizeof all_, &all_) != 0) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    limited_ = ::sched_setaffinity(0, sizeof some, &some) == 0;
  }
  ~ProcessorLimit() {
    if (limited_) (void)::sched_setaffinity(0, sizeof all_, &all_);
  }
  ProcessorLimit(const ProcessorLimit&) = delete;
  ProcessorLimit& operator=(const ProcessorLimit&) = delete;

 private:
  cpu_set_t all_{};
  bool limited_ = false;
};

void BM_HelperStartToLoad(benchmark::State& state, std::string form, int processors) {
  platform::process::SpawnOptions options;
  options.environment = environmentWith("XDG_DATA_HOME", dataHome(form).string());
  // The helper's log (its load, warm-up and stored-copy lines) beside the figures, when asked.
  const char* log = std::getenv("QUINDLE_BENCH_HELPER_LOG");
  options.discardStderr = log == nullptr || *log == '\0';
  std::vector<double> runs;
  double footprint = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto helper = [&] {
      const ProcessorLimit limit(processors);
      return platform::process::ChildProcess::spawn(program("QUINDLE_BENCH_HELPER", QUINDLE_EXECUTABLE),
                                                    {"--engine-helper"}, options);
    }();
    core::Wire::write(helper.stdinFd(), platform::json::encode(core::EngineRequest::load()), {});
    const auto reply = platform::json::decode<core::EngineReply>(core::Wire::readFrame(helper.stdoutFd()).json);
    runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(runs.back());
    helper.closeStdin();
    (void)helper.wait();
    if (!reply.ok) {
      state.SkipWithError(("load failed: " + reply.error.value_or("")).c_str());
      return;
    }
    footprint = reply.footprintMB;
  }
  reportAgainstRead(state, runs);
  state.counters["footprint_MB"] = footprint;
}

// The helper `executable` started as the application starts it, on the model folder of `form`.
platform::process::ChildProcess spawnHelper(const std::string& executable, const std::string& form, int processors) {
  platform::process::SpawnOptions options;
  options.environment = environmentWith("XDG_DATA_HOME", dataHome(form).string());
  const char* log = std::getenv("QUINDLE_BENCH_HELPER_LOG");
  options.discardStderr = log == nullptr || *log == '\0';
  const ProcessorLimit limit(processors);
  return platform::process::ChildProcess::spawn(executable, {"--engine-helper"}, options);
}

// A helper process spoken to as the application speaks to it.
class Helper {
 public:
  Helper(const std::string& form, int processors)
      : child_(spawnHelper(program("QUINDLE_BENCH_HELPER", QUINDLE_EXECUTABLE), form, processors)) {}
  ~Helper() {
    child_.closeStdin();
    (void)child_.wait();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // The reply to `request`, and the seconds from sending it to reading the reply.
  std::pair<core::EngineReply, double> ask(const core::EngineRequest& request, std::span<const float> audio = {}) {
    const auto start = Clock::now();
    core::Wire::write(child_.stdinFd(), platform::json::encode(request), audio);
    auto reply = platform::json::decode<core::EngineReply>(core::Wire::readFrame(child_.stdoutFd()).json);
    return {std::move(reply), std::chrono::duration<double>(Clock::now() - start).count()};
  }

 private:
  platform::process::ChildProcess child_;
};

// The warm-up's input: 2 s of noise drawn uniformly from [-0.01, 0.01] (a fixed seed here).
std::vector<float> faintNoise(std::size_t samples, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> faint(-0.01f, 0.01f);
  std::vector<float> noise(samples);
  for (auto& s : noise) s = faint(random);
  return noise;
}

core::EngineRequest runRequest(bool fallback) {
  engine::DecodingOptions options;
  options.language = "de";
  return {"run", fallback, options};
}

// A run's timings as its first result gives them, all -1 without one.
engine::TranscriptionTimings timingsOf(const core::EngineReply& reply) {
  if (reply.results && !reply.results->empty()) return reply.results->front().timings;
  engine::TranscriptionTimings none;
  none.fullPipeline = none.encoding = none.logmels = none.decodingLoop = -1;
  return none;
}

void BM_FirstAndSecondRun(benchmark::State& state, std::string form, int processors) {
  // Other noise for the second run, as the warm-up's differs from what a user says next: the decoder's
  // cross-attention keys and values are made again.
  const std::vector<float> noise = faintNoise(32000), other = faintNoise(32000, 8);
  double steps = 0, fallbacks = 0;
  std::vector<double> loadAndFirst, first, second, encode1, encode2, mel1, mel2, decode1, decode2;
  for (auto _ : state) {
    Helper helper(form, processors);
    // The fallback engine loads without a warm-up, so its first run is the warm-up's own work.
    const auto [reply1, seconds1] = helper.ask(runRequest(true), noise);
    const auto [reply2, seconds2] = helper.ask(runRequest(true), other);
    if (!reply1.ok || !reply2.ok) {
      state.SkipWithError(("run failed: " + reply1.error.value_or(reply2.error.value_or(""))).c_str());
      return;
    }
    const engine::TranscriptionTimings t1 = timingsOf(reply1), t2 = timingsOf(reply2);
    loadAndFirst.push_back(seconds1);
    first.push_back(t1.fullPipeline);
    second.push_back(t2.fullPipeline);
    encode1.push_back(t1.encoding);
    encode2.push_back(t2.encoding);
    mel1.push_back(t1.logmels);
    mel2.push_back(t2.logmels);
    decode1.push_back(t1.decodingLoop);
    decode2.push_back(t2.decodingLoop);
    steps = t1.totalDecodingLoops;
    fallbacks = t1.totalDecodingFallbacks;
    state.SetIterationTime(seconds1);
  }
  reportAgainstRead(state, loadAndFirst);
  state.counters["first_s"] = median(first);
  state.counters["second_s"] = median(second);
  state.counters["encode1_s"] = median(encode1);
  state.counters["encode2_s"] = median(encode2);
  state.counters["mel1_s"] = median(mel1);
  state.counters["mel2_s"] = median(mel2);
  state.counters["decode1_s"] = median(decode1);
  state.counters["decode2_s"] = median(decode2);
  state.counters["steps"] = steps;
  state.counters["fallbacks"] = fallbacks;
}

// The process's own start: the helper started and its input closed at once, timed to its exit.
void BM_HelperStartToExit(benchmark::State& state) {
  platform::process::SpawnOptions options;
  options.discardStderr = true;
  std::vector<double> runs;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto helper = platform::process::ChildProcess::spawn(program("QUINDLE_BENCH_HELPER", QUINDLE_EXECUTABLE),
                                                         {"--engine-helper"}, options);
    helper.closeStdin();
    (void)helper.wait();
    runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(runs.back());
  }
  reportAgainstRead(state, runs);
}

// 5 s of a tone under faint noise (the noise drawn with `seed`).
std::vector<float> toneUnderNoise(unsigned seed) {
  std::vector<float> audio = faintNoise(80000, seed);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] += 0.1f * std::sin(0.07f * static_cast<float>(i));
  return audio;
}

void BM_RunsAfterLoad(benchmark::State& state, std::string form) {
  // Drawn anew for the second run: with the same samples the second would find the first's
  // cross-attention keys and values cached, which no second dictation does.
  const std::vector<float> audio = toneUnderNoise(7), next = toneUnderNoise(8);
  std::vector<double> run1, run2, encode1, encode2, decode1, decode2;
  for (auto _ : state) {
    Helper helper(form, 0);
    const auto [loaded, loadSeconds] = helper.ask(core::EngineRequest::load());
    const auto [reply1, seconds1] = helper.ask(runRequest(false), audio);
    const auto [reply2, seconds2] = helper.ask(runRequest(false), next);
    if (!loaded.ok || !reply1.ok || !reply2.ok) {
      state.SkipWithError("load or run failed");
      return;
    }
    run1.push_back(seconds1);
    run2.push_back(seconds2);
    const engine::TranscriptionTimings t1 = timingsOf(reply1), t2 = timingsOf(reply2);
    encode1.push_back(t1.encoding);
    encode2.push_back(t2.encoding);
    decode1.push_back(t1.decodingLoop - t1.encoding - t1.logmels);
    decode2.push_back(t2.decodingLoop - t2.encoding - t2.logmels);
    state.SetIterationTime(seconds1);
  }
  reportAgainstRead(state, run1);
  state.counters["run1_s"] = median(run1);
  state.counters["run2_s"] = median(run2);
  state.counters["run1/run2"] = median(run1) / median(run2);
  // The encoder's window and the rest of the decoding loop, each run's own, from its timings: what the
  // first run would pay for a set-up the warm-up left undone shows here without the round trip's noise.
  state.counters["encode1/encode2"] = median(encode1) / median(encode2);
  state.counters["decode1/decode2"] = median(decode1) / median(decode2);
  state.counters["encode1_s"] = median(encode1);
  state.counters["encode2_s"] = median(encode2);
}

// One start of `executable` with "load" and a run of `audio` asked at once: seconds from the start to each
// reply, or the failure.
struct FirstText {
  double ready = 0, text = 0;
  std::string error;
};

FirstText firstTextAfterStart(const std::string& executable, const std::string& form, int processors,
                              std::span<const float> audio) {
  FirstText result;
  const auto start = Clock::now();
  auto helper = spawnHelper(executable, form, processors);
  // The run's audio fills the pipe long before the helper reads it: written on a thread of its own, so
  // that the load's reply is read the moment it comes.
  std::thread asking([&] {
    core::Wire::write(helper.stdinFd(), platform::json::encode(core::EngineRequest::load()), {});
    core::Wire::write(helper.stdinFd(), platform::json::encode(runRequest(false)), audio);
  });
  const auto loaded = platform::json::decode<core::EngineReply>(core::Wire::readFrame(helper.stdoutFd()).json);
  result.ready = std::chrono::duration<double>(Clock::now() - start).count();
  const auto ran = platform::json::decode<core::EngineReply>(core::Wire::readFrame(helper.stdoutFd()).json);
  result.text = std::chrono::duration<double>(Clock::now() - start).count();
  asking.join();
  helper.closeStdin();
  (void)helper.wait();
  if (!loaded.ok) result.error = "load failed: " + loaded.error.value_or("");
  if (!ran.ok) result.error = "run failed: " + ran.error.value_or("");
  return result;
}

void BM_FirstTextAfterStart(benchmark::State& state, std::string form, int processors) {
  const std::vector<float> audio = toneUnderNoise(7);
  const std::string built = program("QUINDLE_BENCH_HELPER", QUINDLE_EXECUTABLE);
  const char* baseline = std::getenv("QUINDLE_BENCH_BASELINE_HELPER");
  const bool paired = baseline != nullptr && *baseline != '\0';
  std::vector<double> ready, text, baselineReady, baselineText;
  bool baselineFirst = true;
  for (auto _ : state) {
    // Each in turn, the one first that went second the time before: a machine getting busier or quieter
    // then weighs on both alike, and so does the start right after another's end (measured slower here,
    // the memory just given back being new to the machine again): each goes second equally often.
    const auto one = [&](bool isBaseline) {
      const FirstText t = firstTextAfterStart(isBaseline ? std::string(baseline) : built, form, processors, audio);
      if (!t.error.empty()) return t.error;
      (isBaseline ? baselineReady : ready).push_back(t.ready);
      (isBaseline ? baselineText : text).push_back(t.text);
      return std::string();
    };
    std::string error;
    if (paired && baselineFirst) error = one(true);
    if (error.empty()) error = one(false);
    if (error.empty() && paired && !baselineFirst) error = one(true);
    baselineFirst = !baselineFirst;
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(text.back());
  }
  reportAgainstRead(state, text);
  state.counters["first_text_s"] = median(text);
  state.counters["ready_s"] = median(ready);
  if (paired) {
    state.counters["baseline_first_text_s"] = median(baselineText);
    state.counters["baseline_ready_s"] = median(baselineReady);
    state.counters["first_text/baseline"] = median(text) / median(baselineText);
  }
}

void BM_TranscribeOneSecond(benchmark::State& state, std::string form) {
  const fs::path models = dataHome(form) / "Tarnwick" / "models" / "dovetaneinc" / "sonarel-coreml" / kVariant;
  const std::string command = program("QUINDLE_BENCH_TRANSCRIBE", QUINDLE_TRANSCRIBE) + " --language en '" +
                              models.string() + "' '" + silentSecond().string() + "' >/dev/null 2>&1";
  std::vector<double> runs;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.SetIterationTime(runs.back());
    if (status != 0) {
      state.SkipWithError("quindle-transcribe failed");
      return;
    }
  }
  reportAgainstRead(state, runs);
}

void BM_LoadNetwork(benchmark::State& state, std::string form, std::string network, bool packAgain) {
  const fs::path folder =
      dataHome(form) / "Tarnwick" / "models" / "dovetaneinc" / "sonarel-coreml" / kVariant / network;
  std::vector<double> runs;
  for (auto _ : state) {
    if (packAgain) fs::remove(folder / platform::ml::kPackedCopyFileName);
    const auto start = Clock::now();
    {
      // Gone again before the next load, so the weight cache holds nothing to share.
      const auto model = platform::ml::loadModel(folder);
      benchmark::DoNotOptimize(model.get());
      runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetIterationTime(runs.back());
  }
  reportAgainstRead(state, runs);
}

}  // namespace

BENCHMARK(BM_ReadCheckpoint)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperStartToExit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HelperStartToLoad, float16, std::string("float16"), 0)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HelperStartToLoad, int8, std::string("int8"), 0)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HelperStartToLoad, float16_2cores, std::string("float16"), 2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HelperStartToLoad, int8_2cores, std::string("int8"), 2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAndSecondRun, float16, std::string("float16"), 0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAndSecondRun, int8, std::string("int8"), 0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAndSecondRun, float16_2cores, std::string("float16"), 2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAndSecondRun, int8_2cores, std::string("int8"), 2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunsAfterLoad, float16, std::string("float16"))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunsAfterLoad, int8, std::string("int8"))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// An even count: each build goes first as often as second.
BENCHMARK_CAPTURE(BM_FirstTextAfterStart, float16, std::string("float16"), 0)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstTextAfterStart, int8, std::string("int8"), 0)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstTextAfterStart, float16_2cores, std::string("float16"), 2)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstTextAfterStart, int8_2cores, std::string("int8"), 2)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TranscribeOneSecond, float16, std::string("float16"))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TranscribeOneSecond, int8, std::string("int8"))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNetwork, float16_encoder, std::string("float16"), std::string("AudioEncoder.mlmodelc"), false)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNetwork, float16_encoder_packing, std::string("float16"), std::string("AudioEncoder.mlmodelc"),
                  true)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNetwork, float16_decoder, std::string("float16"), std::string("TextDecoder.mlmodelc"), false)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNetwork, int8_encoder, std::string("int8"), std::string("AudioEncoder.mlmodelc"), false)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNetwork, int8_encoder_packing, std::string("int8"), std::string("AudioEncoder.mlmodelc"), true)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadNetwork, int8_decoder, std::string("int8"), std::string("TextDecoder.mlmodelc"), false)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
