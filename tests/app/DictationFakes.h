// Stand-ins for what the dictation model works with: a recorder whose sink the test fills, a transcriber
// that answers from a script (texts, errors, and gates that hold an answer back), a clipboard in memory,
// wait rates in memory, and a log that keeps its lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/audio/Recorder.h"
#include "app/model/Clipboard.h"
#include "app/model/WaitEstimate.h"
#include "core/Transcriber.h"

namespace quindle::app::fakes {

// Sink and flags carry no lock here, unlike the transcriber below; a start empties the sink
// through reset() and a stop drains it.
class Recorder final : public app::Recorder {
 public:
  void start() override {
    // Counted before anything can throw or return, so a failed start and a start while running
    // both add one.
    ++starts;
    if (failure) throw std::runtime_error(*failure);
    // A second start must not reach the reset below, or the samples delivered so far would be
    // lost.
    if (running) return;
    sink_.reset();
    running = true;
  }
  std::vector<float> stop() override {
    if (!running) return {};
    running = false;
    return sink_.takeAll();
  }
  [[nodiscard]] bool isRunning() const override { return running; }
  [[nodiscard]] AudioSink& sink() override { return sink_; }

  // What the microphone "hears": samples, and the level of that block.
  void deliver(const std::vector<float>& samples, float rms) {
    // Appended whether or not a recording runs; the caller decides when the microphone hears
    // something.
    sink_.append(samples);
    sink_.setRms(rms);
  }

  std::optional<std::string> failure;
  int starts = 0;
  bool running = false;

 private:
  AudioSink sink_;
};

// A gate holds one scripted answer back until the test opens it.
class Gate {
 public:
  // There is no way to close a gate again: once open, later waits return at once, and one gate can
  // release several waiting threads.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an open() that came before the wait, as well as spurious wakeups.
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Answers are taken in the order of the calls, not in the order their gates open: with A gated and
// B not, the first call holds A while a second call already returns B.
class Transcriber final : public core::Transcriber {
 public:
  struct Answer {
    std::optional<std::string> text;  // absent: throw `error`
    std::string error = "kaputt";
    // Not owned: the gate has to outlive the call that waits on it. Null answers at once.
    Gate* gate = nullptr;
  };

  void answer(std::string text, Gate* gate = nullptr) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(text), {}, gate});
  }
  void fail(std::string error, Gate* gate = nullptr) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::nullopt, std::move(error), gate});
  }

  [[nodiscard]] bool isModelAvailable() const override { return available; }
  void downloadModel(const std::function<void(const core::ModelDownloadProgress&)>& progress) override {
    for (const double f : downloadSteps) progress({f, downloadBytes, downloadPresent});
    // Set after the last progress report but before the gate, so a test can wait for this flag and
    // then look at a download that is still held.
    downloadReported = true;
    if (downloadGate != nullptr) downloadGate->wait();
    // Read only after the gate, so a held download can still be turned into a failure before the
    // gate is opened.
    if (downloadFails) throw std::runtime_error("offline");
  }
  void downloadModelAgain(const std::function<void(const core::ModelDownloadProgress&)>& progress) override {
    ++downloadsAgain;
    // Shares the steps, gate and failure of the first download; only the counter tells the two
    // apart.
    downloadModel(progress);
  }
  void prepare() override {
    if (prepareFails) throw std::runtime_error("weights not found");
  }
  std::string transcribe(const std::vector<float>& samples, const std::optional<std::string>&) override {
    Answer next;
    {
      // The lock ends with this block, before the gate: held any longer, calls(), callCount() and
      // answer() would block until the gate opened.
      std::lock_guard lock(mutex_);
      // Recorded before the script is consulted, so calls that end in an error are counted too.
      calls_.push_back(samples);
      if (answers_.empty()) throw std::runtime_error("no scripted answer");
      next = answers_.front();
      answers_.pop_front();
    }
    // Scripted errors wait here as well, so a failure can be held back like a text.
    if (next.gate != nullptr) next.gate->wait();
    if (!next.text) throw std::runtime_error(next.error);
    return *next.text;
  }

  [[nodiscard]] std::vector<std::vector<float>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::size_t callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

  bool available = true;
  std::vector<double> downloadSteps;
  // The model's size and what of it was there, in every step.
  std::int64_t downloadBytes = 0;
  std::int64_t downloadPresent = 0;
  Gate* downloadGate = nullptr;
  std::atomic<bool> downloadReported{false};
  bool downloadFails = false;
  std::atomic<bool> prepareFails{false};
  std::atomic<int> downloadsAgain{0};

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::vector<float>> calls_;
};

class Clipboard final : public app::Clipboard {
 public:
  void setText(const std::string& text) override {
    value = text;
    // Counts writes, not changes: setting the same text twice gives 2.
    ++sets;
  }
  [[nodiscard]] std::string text() const override { return value; }
  std::string value;
  int sets = 0;
};

class WaitRates final : public WaitRateStore {
 public:
  [[nodiscard]] std::vector<double> load() const override { return rates; }
  void save(const std::vector<double>& r) override { rates = r; }
  std::vector<double> rates;
};

// Log lines from any thread.
class LogLines {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  [[nodiscard]] bool contains(std::string_view part) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  [[nodiscard]] int count(std::string_view part) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Counts lines, not occurrences: a line holding `part` twice adds 1.
    for (const auto& l : lines_) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quindle::app::fakes
