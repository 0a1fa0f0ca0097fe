// Costs of the transcription service's small shared pieces, each beside a plain baseline measured in
// the same run: placeholder filling against a string copy, an uncontended pass through the gate against
// a mutex, and the caller's share of a core-log line against appending the line synchronously.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/AsyncGate.h"
#include "core/Constants.h"
#include "core/CoreLog.h"
#include "core/L10n.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/logfile/LogFile.h"

namespace {

const std::string kFormat = "Block %2 von %1 fertig – noch etwa %1 Sekunden (%2 %)";
const std::vector<std::string> kArgs = {"12", "4", "37"};

void BM_StringCopyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = kFormat;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StringCopyBaseline);

void BM_Fill(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quindle::core::L10n::fill(kFormat, kArgs));
}
BENCHMARK(BM_Fill);

void BM_MutexBaseline(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MutexBaseline);

void BM_GateUncontended(benchmark::State& state) {
  quindle::core::AsyncGate gate;
  for (auto _ : state) {
    auto guard = gate.enter();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GateUncontended);

// The log's folder in a temporary data home, standard error silenced while the program runs.
struct LogSetup {
  LogSetup() {
    char tmpl[] = "/tmp/service_bench_XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::filesystem::create_directories(root + "/Tarnwick");
    std::ofstream(root + "/Tarnwick/tarnwick.log").flush();
    quindle::platform::bundle::setIdentifier(std::string(quindle::core::Constants::bundleID));
    savedStderr = dup(2);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    close(devNull);
  }
  ~LogSetup() {
    dup2(savedStderr, 2);
    close(savedStderr);
    std::filesystem::remove_all(root);
  }
  std::string root;
  int savedStderr = -1;
};

// One data home for the whole program: the log's address is fixed at first use.
void logSetup() { static LogSetup setup; }

void BM_LogAppendSynchronousBaseline(benchmark::State& state) {
  logSetup();
  const auto file = quindle::core::CoreLog::logFileURL();
  for (auto _ : state) {
    std::string line = quindle::platform::logfile::timestamp(std::chrono::system_clock::now());
    line += "  engine: piece 3 transcribed in 0.41 s\n";
    quindle::platform::logfile::writeStandardError(line);
    benchmark::DoNotOptimize(
        quindle::platform::logfile::appendLine(file, line, quindle::platform::logfile::Create::no));
  }
}
BENCHMARK(BM_LogAppendSynchronousBaseline);

void BM_CoreLogWriteCallerSide(benchmark::State& state) {
  logSetup();
  for (auto _ : state) quindle::core::CoreLog::write("engine: piece 3 transcribed in 0.41 s");
  quindle::core::CoreLog::flush();  // outside the timed loop: the file writes are the queue's work
}
BENCHMARK(BM_CoreLogWriteCallerSide);

}  // namespace
