// A pipe source of the shared sound server under a name of its own (this process's and a count: a
// benchmark runs two applications side by side, each recording from its own), unloaded at the end: what
// is written into it is what a recording from that source hears, as 16 kHz mono 16-bit samples.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quindle::testsupport {

class PipeSource {
 public:
  explicit PipeSource(const std::filesystem::path& folder)
      : name_("quindle_dictation_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(nextNumber())),
        fifo_(folder / "source.fifo") {
    const std::string command = "pactl load-module module-pipe-source source_name=" + name_ +
                                " file=" + fifo_.string() + " format=s16le rate=16000 channels=1 2>/dev/null";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, out) != nullptr) module_ = std::atoi(line);
      ::pclose(out);
    }
  }
  ~PipeSource() {
    if (module_ > 0) (void)std::system(("pactl unload-module " + std::to_string(module_) + " >/dev/null 2>&1").c_str());
  }
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  [[nodiscard]] bool loaded() const { return module_ > 0; }
  [[nodiscard]] const std::string& name() const { return name_; }

  // Writes the samples as 16-bit PCM; blocks while the server has not read the pipe empty enough.
  bool write(const std::vector<std::int16_t>& samples) const {
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(std::int16_t);
    while (left > 0) {
      const ssize_t n = ::write(fd, bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return left == 0;
  }

  // Plays a recording in [-1, 1] and half a second of silence after it, which pushes the last partial
  // block through the server. Returns once that much time has passed, as a speaker would take: the server
  // may drain the pipe faster than real time, and a key let go when the write returns would end the
  // recording early.
  bool play(const std::vector<float>& recording) const {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int16_t> pcm;
    pcm.reserve(recording.size() + kTail);
    for (const float s : recording) pcm.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
    pcm.resize(pcm.size() + kTail, 0);
    const bool written = write(pcm);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<long long>(pcm.size()) * 1000 / 16000));
    return written;
  }

 private:
  static constexpr std::size_t kTail = 8000;  // samples of silence after a recording
  // With one name for two sources the sound server renames the second, and its application, told the
  // name, records from the first.
  static int nextNumber() {
    static std::atomic<int> count{0};
    return ++count;
  }

  std::string name_;
  std::filesystem::path fifo_;
  int module_ = 0;
};

}  // namespace quindle::testsupport
