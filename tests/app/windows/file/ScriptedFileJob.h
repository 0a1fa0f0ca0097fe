// A FileJobModel for the file area's tests: the runner's calls wait on the model's threads until the test
// gives them a transcript, meetings are scripted, and the test runs what the threads post to the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/files/FileJobModel.h"
#include "app/model/History.h"
#include "core/SonarelTranscriber.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app::testing_file {

namespace fs = std::filesystem;

// `speakers` voices taking turns line by line; names as the transcript suggests them.
inline core::Transcript transcriptOf(std::vector<std::string> lines, int speakers,
                                     std::vector<std::string> names = {}) {
  core::Transcript t;
  t.sourceName = "Gespräch";
  double at = 0;
  for (auto& text : lines) {
    t.lines.push_back(core::TimedText{at, at + 2, std::move(text), std::nullopt});
    t.speakerOfLine.push_back(static_cast<int>(t.speakerOfLine.size()) % speakers);
    at += 2;
  }
  t.speakerCount = speakers;
  t.names = std::move(names);
  return t;
}

class ScriptedRuns {
 public:
  struct Call {
    fs::path url;
    std::optional<int> count;
    core::FileTranscriber::ProgressHandler progress;
    std::stop_token stop;
  };

  FileJobModel::Runner runner() {
    return {.run =
                [this](const fs::path& url, const std::optional<std::string>&, std::optional<int> speakers,
                       const core::FileTranscriber::ProgressHandler& progress, std::stop_token stop) {
                  return call(Call{url, speakers, progress, stop});
                },
            .reseparate =
                [this](const fs::path& url, const core::Transcript&, std::optional<int> count) {
                  return call(Call{url, count, {}, {}});
                }};
  }
  bool waitForCalls(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= n; });
  }
  Call callAt(std::size_t i) {
    std::lock_guard lock(mutex_);
    return calls_.at(i);
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // The oldest call still waiting ends with this transcript.
  void finish(core::Transcript t) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(t));
    changed_.notify_all();
  }

 private:
  core::Transcript call(Call c) {
    std::unique_lock lock(mutex_);
    const std::size_t index = calls_.size();
    calls_.push_back(c);
    changed_.notify_all();
    changed_.wait(lock, c.stop, [&] { return results_.size() > index; });
    if (results_.size() <= index) throw core::TranscriptionCancelled();
    return results_[index];
  }
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Call> calls_;
  std::vector<core::Transcript> results_;
};

// A meeting that records nothing; its levels are the test's to set.
struct NoMeeting final : FileJobModel::Meeting {
  NoMeeting(fs::path f, std::shared_ptr<MeetingLevels> l) : folder(std::move(f)), shared(std::move(l)) {}
  void start() override {}
  [[nodiscard]] std::optional<std::string> systemAudioError() const override { return std::nullopt; }
  fs::path stop() override { return folder / "meeting.caf"; }
  [[nodiscard]] std::shared_ptr<const MeetingLevels> levels() const override { return shared; }
  fs::path folder;
  std::shared_ptr<MeetingLevels> shared;
};

// The model over the scripted runner, in a folder of its own.
struct ScriptedFileJob {
  testing::TempFolder folder{"file_area"};
  testing::ScopedEnvironment env{{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                 {"HOME", (folder / "home").string()},
                                 {"XDG_CONFIG_HOME", (folder / "config").string()},
                                 {"LANGUAGE", "de"},
                                 {"QT_QPA_PLATFORM", "offscreen"},
                                 {"TZ", "UTC"}};
  fs::path pages = [this] {
    fs::create_directories(folder / "pages");
    return folder / "pages";
  }();
  VirtualScheduler scheduler;
  ScriptedRuns runs;
  History history{[](std::string_view) {}};
  NotificationBus bus;
  std::vector<std::string> logs;
  std::shared_ptr<MeetingLevels> levels = std::make_shared<MeetingLevels>();
  std::unique_ptr<FileJobModel> job = std::make_unique<FileJobModel>(FileJobModel::Services{
      .scheduler = scheduler,
      .runner = runs.runner(),
      .history = history,
      .notifications = bus,
      .log = [this](std::string_view line) { logs.emplace_back(line); },
      .exportMarkdown = [] { return false; },
      .exportPDF = [] { return false; },
      .savePDF = [](std::string, fs::path) {},
      .pageFolder = [this] { return pages; },
      .newMeeting = [this](const fs::path& f) -> std::unique_ptr<FileJobModel::Meeting> {
        return std::make_unique<NoMeeting>(f, levels);
      },
      .meetingsFolder = [this] { return folder / "Meetings"; },
      .now = [] { return std::chrono::system_clock::now(); },
  });

  ~ScriptedFileJob() { job.reset(); }

  // Runs what the model's threads posted until `done` holds (a guard of 20 s against a hang).
  bool settle(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      scheduler.runPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // A small file of an accepted kind (its bytes are never read by the scripted runner).
  fs::path audioFile(const std::string& name) {
    const fs::path path = folder / name;
    std::ofstream(path) << "RIFF";
    return path;
  }
};

}  // namespace quindle::app::testing_file
