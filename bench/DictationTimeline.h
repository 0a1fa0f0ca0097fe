// A dictation's release-to-text time cut into its parts by the application's log: the log's lines carry
// wall-clock milliseconds ("yyyy-MM-dd HH:mm:ss.SSS", local time), as do the release and the arrival the
// benchmark sees, so each part is the gap between two of them.
//   stop      letting go → "recording STOPPED" (the key's event, the recorder's stop, the trim)
//     key     of which letting go → "hold key released": the key's way from the benchmark's own rig
//             (xdotool, the portal fake's shortcut) through the desktop into the application
//   wire      "recording STOPPED" → "transcription DONE" less the engine's time (pieces, wire, result)
//   deliver   "transcription DONE" → "result auto-pasted" (the wait for the keys to be up, the clipboard
//             put and read back, the paste's keys)
//   arrive    "result auto-pasted" → the window's report of the text (the paste's conversion, the widget)
// The engine's own time is the sum of the helper's "engine: helper … took Ns" lines of the dictation.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quindle::bench {

using Wall = std::chrono::system_clock;

inline double msOf(Wall::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// A log line's time as milliseconds since the epoch; nullopt for a line without one.
inline std::optional<double> stamp(const std::string& line) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm)) * 1000.0 + ms;
}

// The value at quantile `q` (nearest rank); 0 for no values.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The log's lines from line `from` on.
inline std::vector<std::string> logLines(const std::filesystem::path& log, std::size_t from = 0) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    if (i >= from) lines.push_back(line);
  }
  return lines;
}

struct Parts {
  double total = 0, engine = 0, stop = 0, key = 0, wire = 0, deliver = 0, arrive = 0;
  [[nodiscard]] double overhead() const { return total - engine; }
};

// The parts of the one dictation whose lines `lines` are, released at `released` and seen at `seen`; the
// parts stay 0 when a line is missing.
inline Parts partsOf(const std::vector<std::string>& lines, Wall::time_point released, Wall::time_point seen) {
  Parts p;
  p.total = msOf(seen) - msOf(released);
  std::optional<double> heard, stopped, done, pasted;
  for (const std::string& line : lines) {
    const auto at = stamp(line);
    if (!at) continue;
    const std::string message = line.substr(std::min(line.size(), line.find("  ") + 2));
    if (message.starts_with("hold key released") && !heard) heard = *at;
    if (message.starts_with("recording STOPPED")) stopped = *at;
    if (message.starts_with("transcription DONE")) done = *at;
    if (message.starts_with("result auto-pasted")) pasted = *at;
    if (message.starts_with("engine: helper ")) {
      const auto took = message.rfind(" took ");
      if (took != std::string::npos) p.engine += std::stod(message.substr(took + 6)) * 1000.0;
    }
  }
  if (stopped && done && pasted) {
    p.stop = *stopped - msOf(released);
    if (heard) p.key = *heard - msOf(released);
    p.wire = *done - *stopped - p.engine;
    p.deliver = *pasted - *done;
    p.arrive = msOf(seen) - *pasted;
  }
  return p;
}

// The runs' figures as the benchmark's counters: total and overhead at median, 95th percentile and worst,
// the engine's time and the overhead's parts at median; each name after `prefix` and "_" when one is given.
inline void report(benchmark::State& state, const std::vector<Parts>& runs, const std::string& prefix = "") {
  std::vector<double> total, engine, overhead, stop, key, wire, deliver, arrive;
  for (const Parts& p : runs) {
    total.push_back(p.total);
    engine.push_back(p.engine);
    overhead.push_back(p.overhead());
    stop.push_back(p.stop);
    key.push_back(p.key);
    wire.push_back(p.wire);
    deliver.push_back(p.deliver);
    arrive.push_back(p.arrive);
  }
  const auto name = [&](const char* figure) { return prefix.empty() ? std::string(figure) : prefix + "_" + figure; };
  state.counters[name("total_median")] = quantile(total, 0.5);
  state.counters[name("total_p95")] = quantile(total, 0.95);
  state.counters[name("total_worst")] = quantile(total, 1.0);
  state.counters[name("engine_median")] = quantile(engine, 0.5);
  state.counters[name("overhead_median")] = quantile(overhead, 0.5);
  state.counters[name("overhead_p95")] = quantile(overhead, 0.95);
  state.counters[name("overhead_worst")] = quantile(overhead, 1.0);
  state.counters[name("stop")] = quantile(stop, 0.5);
  state.counters[name("key")] = quantile(key, 0.5);
  state.counters[name("wire")] = quantile(wire, 0.5);
  state.counters[name("deliver")] = quantile(deliver, 0.5);
  state.counters[name("arrive")] = quantile(arrive, 0.5);
}

}  // namespace quindle::bench
