// The real executable started as the application in a home of its own: its runtime, data and config
// folders in a temporary folder, German, no display unless one is given, and a model hub address on the
// loopback that refuses, so that a missing model fails to download at once and nothing leaves the machine.
// Its log is read from the file it writes.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/process/ChildProcess.h"

extern char** environ;

namespace quindle::testsupport {

// What the application's leak check at exit needs beyond the defaults. The sanitizer runtime of clang 14
// (up to 16) takes a dynamic TLS block (a thread_local of a library opened with dlopen, which glibc since
// 2.25 allocates with malloc) that begins 16 bytes into a page for one laid out by glibc 2.19, reads the
// allocator's header in front of it as the block's bounds, and the leak check's tracer crashes scanning
// them ("Tracer caught signal 11"), now and then at the end of a clean run. Without the interception the
// blocks are still scanned, as heap reached from the thread's static TLS through its DTV: leaks are found.
inline constexpr std::string_view kLeakCheckOptions = "intercept_tls_get_addr=0";

class AppHome {
 public:
  explicit AppHome(const std::filesystem::path& folder) : folder_(folder) {
    for (const char* sub : {"runtime", "data", "config", "home"}) std::filesystem::create_directories(folder_ / sub);
    ::chmod((folder_ / "runtime").c_str(), 0700);
  }

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // Writes the settings file the application starts with ("autoPaste": false, ...), as a JSON object.
  // The user of these tests has taken the guided tour unless `json` says otherwise: its bubble, opened a
  // second after the first window, covers part of the main window, and a click beside it ends the tour.
  void writeDefaults(std::string json) const {
    const auto open = json.find('{');
    if (open != std::string::npos && json.find("\"tourDone\"") == std::string::npos) {
      const auto next = json.find_first_not_of(" \t\r\n", open + 1);
      const bool empty = next != std::string::npos && json[next] == '}';
      json.insert(open + 1, empty ? "\"tourDone\": true" : "\"tourDone\": true, ");
    }
    const std::filesystem::path folder = folder_ / "config" / "Tarnwick";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "defaults.json") << json;
  }

  [[nodiscard]] bool hasDefaults() const {
    return std::filesystem::exists(folder_ / "config" / "Tarnwick" / "defaults.json");
  }
  [[nodiscard]] std::filesystem::path logFile() const { return folder_ / "data" / "Tarnwick" / "tarnwick.log"; }
  // Where the sanitizers write, with the process's number appended.
  [[nodiscard]] std::filesystem::path sanitizerLog() const { return folder_ / "sanitizer"; }

  // The environment of a start: ours, without our display, folders and language, plus `extra`.
  [[nodiscard]] std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const {
    std::vector<std::string> env;
    std::string pulse;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "XDG_RUNTIME_DIR" && !std::getenv("PULSE_SERVER")) {
        const std::filesystem::path native = std::filesystem::path(entry.substr(name.size() + 1)) / "pulse" / "native";
        if (std::filesystem::exists(native)) pulse = "unix:" + native.string();
      }
      static const char* const replaced[] = {
          "HOME",         "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LANGUAGE",        "LANG",
          "LC_ALL",       "LC_MESSAGES",     "DISPLAY",       "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "REGISTRY_URL",
          "PULSE_SOURCE", "ASAN_OPTIONS",    "UBSAN_OPTIONS"};
      if (std::find(std::begin(replaced), std::end(replaced), name) != std::end(replaced)) continue;
      if (extra.contains(name)) continue;
      env.push_back(entry);
    }
    // The sound server is found by its socket in the runtime folder we move away from.
    if (!pulse.empty()) env.push_back("PULSE_SERVER=" + pulse);
    env.push_back("HOME=" + (folder_ / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    env.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    if (!extra.contains("LANGUAGE")) env.push_back("LANGUAGE=de");
    // The first of two entries is the one a program reads: a hub the test serves replaces the refusing one.
    if (!extra.contains("REGISTRY_URL")) env.push_back("REGISTRY_URL=http://127.0.0.1:9");
    // The application's standard error goes nowhere: what the sanitizers find is written beside its log
    // instead (one file a process), and shown with the log's tail. Options of the run's own come first:
    // of two settings of one option the later wins, and of two entries of one variable the first.
    for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (extra.contains(sanitizer)) continue;
      const char* inherited = std::getenv(sanitizer);
      std::string options = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
      if (std::string_view(sanitizer) == "ASAN_OPTIONS") options += std::string(kLeakCheckOptions) + ":";
      env.push_back(std::string(sanitizer) + "=" + options + "log_path=" + sanitizerLog().string());
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
  }

  [[nodiscard]] platform::process::ChildProcess start(const std::vector<std::string>& args = {},
                                                      const std::map<std::string, std::string>& extra = {}) const {
    platform::process::SpawnOptions options;
    options.pipeStdin = false;
    options.pipeStdout = false;
    options.environment = environment(extra);
    return platform::process::ChildProcess::spawn(QUINDLE_EXECUTABLE, args, options);
  }

  // The log's messages (the time stamp cut off), in order.
  [[nodiscard]] std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(logFile());
    std::string line;
    while (std::getline(in, line)) {
      const auto cut = line.find("  ");
      lines.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    }
    return lines;
  }
  // The last lines of the log, one a line, and whatever the sanitizers reported, for failure messages.
  [[nodiscard]] std::string tail(std::size_t lines = 15) const {
    const auto all = log();
    std::string out;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out + sanitizerReports();
  }
  // The sanitizers' reports of the application and its helpers, each file's beginning.
  [[nodiscard]] std::string sanitizerReports() const {
    std::string out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      if (!entry.path().filename().string().starts_with(sanitizerLog().filename().string())) continue;
      std::ifstream in(entry.path());
      std::string text(8192, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(in.gcount()));
      out += "--- " + entry.path().filename().string() + ":\n" + text + "\n";
    }
    return out;
  }
  [[nodiscard]] std::size_t count(const std::string& message) const {
    const auto lines = log();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
  }
  [[nodiscard]] std::size_t countPrefix(const std::string& prefix) const {
    const auto lines = log();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  // Waits until lines beginning with `prefix` stand in the log at least `times` times. The wait is as long
  // as `waitFor`'s: a recording's start or a failed conversion can take many seconds on a machine that runs
  // the model tests beside this one under the sanitizers (two minutes is generous: a line that comes returns
  // the wait at once).
  bool waitForPrefix(const std::string& prefix, std::size_t times = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(120)) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (countPrefix(prefix) < times && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return countPrefix(prefix) >= times;
  }
  // Waits until `message` stands in the log at least `times` times.
  bool waitFor(const std::string& message, std::size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(120)) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (count(message) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return count(message) >= times;
  }

 private:
  std::filesystem::path folder_;
};

// Waits for the child to end, at most `timeout`; nullopt when it did not.
inline std::optional<platform::process::ExitStatus> waitForExit(
    platform::process::ChildProcess& child, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (auto status = child.tryWait()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return child.tryWait();
}

}  // namespace quindle::testsupport
