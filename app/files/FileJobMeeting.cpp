// The file job model's meetings: a recorder started and stopped on the model's meeting queue, its mixed
// recording handed to start() like a dropped file.
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/audio/MeetingRecorder.h"
#include "app/files/FileJobModel.h"
#include "core/L10n.h"
#include "core/PageText.h"
#include "platform/foundation/dates/DateFormat.h"
#include "platform/foundation/dispatch/SerialQueue.h"

namespace quindle::app {

using core::LS;
using core::T;

namespace {

// The microphone is the one dictations record from: PULSE_SOURCE names another input than the default, as
// for every PulseAudio client. Without it a meeting recorded the default input while a dictation took the
// named one.
MeetingRecorder::Sources meetingSources() {
  MeetingRecorder::Sources sources;
  if (const char* source = std::getenv("PULSE_SOURCE"); source != nullptr && *source != '\0') {
    sources.microphone = source;
  }
  // The computer's sound is the monitor of the device this process plays to: PULSE_SINK names another than
  // the default, as for every PulseAudio client.
  if (const char* sink = std::getenv("PULSE_SINK"); sink != nullptr && *sink != '\0') {
    sources.systemSound = std::string(sink) + ".monitor";
  }
  return sources;
}

class RecorderMeeting final : public FileJobModel::Meeting {
 public:
  explicit RecorderMeeting(const std::filesystem::path& folder) : recorder_(folder, meetingSources()) {}
  void start() override { recorder_.start(); }
  [[nodiscard]] std::optional<std::string> systemAudioError() const override { return recorder_.systemAudioError(); }
  std::filesystem::path stop() override { return recorder_.stop(); }
  [[nodiscard]] std::shared_ptr<const MeetingLevels> levels() const override { return recorder_.levels(); }

 private:
  MeetingRecorder recorder_;
};

}  // namespace

// One meeting's recorder, shared by the tasks of the meeting queue; `started` is only touched there.
struct FileJobModel::Shared {
  std::unique_ptr<Meeting> recorder;
  bool started = false;
};

FileJobModel::Path FileJobModel::meetingFolder() const {
  const Path base = services_.meetingsFolder ? services_.meetingsFolder() : MeetingRecorder::meetingsFolder();
  const std::string name = "meeting_" + platform::dates::formatPattern(services_.now(), "yyyy-MM-dd_HH-mm", "en");
  // A second meeting in the same minute gets a folder of its own rather than the first one's files.
  Path folder = base / name;
  std::error_code ignored;
  for (int n = 2; std::filesystem::exists(folder, ignored); ++n) folder = base / (name + "_" + std::to_string(n));
  return folder;
}

void FileJobModel::startMeeting() {
  if (meeting_ || stage.get().kind == Stage::Kind::working) return;
  const Path folder = meetingFolder();
  auto shared = std::make_shared<Shared>();
  shared->recorder = services_.newMeeting ? services_.newMeeting(folder) : std::make_unique<RecorderMeeting>(folder);
  meeting_ = shared;
  // Taken here, on the main thread: the recorder itself is only touched on the meeting queue from now on.
  meetingLevels_ = shared->recorder->levels();
  meetingStartedAt.set(services_.now());
  meetingNote.set(std::nullopt);
  stage.set(Stage::idle());
  log("meeting STARTED → " + folder.filename().string());
  meetingQueue_->async([this, shared] {
    std::optional<std::string> error;
    std::optional<std::string> systemAudio;
    try {
      shared->recorder->start();
      shared->started = true;
      systemAudio = shared->recorder->systemAudioError();
    } catch (const std::exception& e) {
      error = e.what();
    }
    onMain([this, shared, error, systemAudio] {
      if (error) {
        if (meeting_ == shared) {
          meeting_.reset();
          meetingLevels_.reset();
          meetingStartedAt.set(std::nullopt);
        }
        stage.set(Stage::failed(T(LS("Das Meeting konnte nicht starten: %1", *error))));
        log("meeting FAILED to start: " + *error);
        return;
      }
      if (systemAudio && meeting_ == shared) {
        meetingNote.set(
            T(LS("Nur dein Mikrofon wird aufgenommen: der Ton des Computers konnte nicht aufgenommen werden (%1).",
                 *systemAudio)));
      }
    });
  });
}

void FileJobModel::stopMeeting() {
  if (!meeting_) return;
  std::shared_ptr<Shared> shared = std::move(meeting_);
  meeting_.reset();
  meetingLevels_.reset();
  const Date now = services_.now();
  const Date startedAt = meetingStartedAt.get().value_or(now);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - startedAt).count();
  meetingStartedAt.set(std::nullopt);
  stage.set(Stage::working());
  step.set(0);
  fraction.set(0);
  stepText.set(T(LS("Meeting wird zusammengefügt …")));
  fileName.set(T(LS("Meeting vom %1", core::page::longDateAndTime(startedAt))));
  log("meeting STOPPED after " + std::to_string(minutes) + " min → mixing");
  // The job counter moves on, so that nothing of an earlier job touches the mixing panel.
  const std::uint64_t job = ++job_;
  meetingQueue_->async([this, shared, job, startedAt] {
    // A recorder that did not start has nothing to mix; its failure is already shown.
    if (!shared->started) return;
    std::optional<Path> mixed;
    std::string error;
    try {
      mixed = shared->recorder->stop();
    } catch (const std::exception& e) {
      error = e.what();
    }
    shared->recorder.reset();
    onMain([this, mixed, error, job, startedAt] {
      if (job != job_) return;
      if (!mixed) {
        stage.set(Stage::failed(T(LS("Das Meeting konnte nicht gespeichert werden: %1", error))));
        return;
      }
      stage.set(Stage::idle());
      startJob(*mixed, startedAt);
    });
  });
}

}  // namespace quindle::app
