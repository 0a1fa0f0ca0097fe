// app/model/: the observable application model on plain C++ — dictation (AppState), settings, history, the
// wait estimate. Uses base/, audio/, pages/ and theme/'s palettes; never widgets, a display or the controller.
//
// The one model of dictation: its phase, the live level and clock of a recording, the last recognised
// text, the dictations that still convert in the background, and the run of one dictation — record with a
// level meter, keep the recording in a file while it runs, reject silence, trim it, transcribe, and put
// the text on the clipboard and in the history.
//
// Plain C++ on the main thread, timed by the main loop's Scheduler. Transcriptions run on one worker
// thread of the model's own, first in, first out, so dictations reach the transcriber in the order they
// were started; their outcomes come back to the main loop through Scheduler::post and are routed by the
// generation their run started with: a background run finishes in the background, the live run sets the
// phase, and a run that was cancelled or overtaken is dropped.
//
// AppState.cpp holds the phase machine, the model download and cancelling; AppStateRecording.cpp the
// recording and the live run; AppStateQueue.cpp the background queue, the retries and kept recordings;
// AppStateHeld.cpp the recordings held in memory because their files could not take them (no space left),
// written once space returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/LastRecording.h"
#include "app/base/Observable.h"
#include "app/base/Scheduler.h"
#include "app/model/AppStatePhase.h"
#include "app/model/History.h"
#include "core/ModelDownloadProgress.h"

namespace quindle::core {
class Transcriber;
}
namespace quindle::platform::dispatch {
class SerialQueue;
}

namespace quindle::app {

class Recorder;
class Clipboard;
class WaitEstimate;
class NotificationBus;

class AppState {
 public:
  using Phase = AppStatePhase;
  using Uuid = platform::uuid::Uuid;
  using LogLine = std::function<void(std::string_view)>;

  // Everything the model works with. The references must outlive the model; an empty function takes the
  // application's own (the application log, the microphone grant, the settings, the dictation-page folder,
  // a kept-recording stream named after the present moment, the kept-recordings folder).
  struct Services {
    Scheduler& scheduler;
    core::Transcriber& transcriber;
    Recorder& recorder;
    Clipboard& clipboard;
    History& history;
    WaitEstimate& waitEstimate;
    NotificationBus& notifications;
    LogLine log;
    std::function<void(std::function<void(bool)>)> ensureAccess;
    std::function<bool()> saveDictationHTML;
    std::function<std::filesystem::path()> pageFolder;
    std::function<std::unique_ptr<LastRecording::Stream>()> newStream;
    std::function<std::filesystem::path()> keptFolder;
  };
  // The application's own: the shared history and notification bus, every function its own.
  [[nodiscard]] static Services standardServices(Scheduler& scheduler, core::Transcriber& transcriber,
                                                 Recorder& recorder, Clipboard& clipboard, WaitEstimate& waitEstimate);

  // The status a new text's entry holds until its delivery writes what happened: what is true while
  // it waits (the text is on the clipboard), and what a restart shows when the application died first.
  static constexpr const char* kUndeliveredStatus = "kopiert, nicht eingefügt";
  // Seconds between two saves of the recording to its kept file, and between two meter ticks. A kill
  // loses at most this much of what was said: every save brings the file's header up to date.
  static constexpr double kStreamInterval = 0.5;
  static constexpr double kMeterInterval = 1.0 / 30.0;
  // A recording shorter than this (20 ms), or whose loudest sample stays below kMinPeak, is silent.
  static constexpr std::size_t kMinSamples = 320;
  static constexpr float kMinPeak = 0.0005f;

  explicit AppState(Services services);
  // Drops the outcome of every run still under way and waits for the one the transcriber is working on.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Tracked properties: observers hear of every change (an equal value tells nobody).
  Observable<float> level;
  Observable<double> elapsed;
  Observable<std::optional<std::string>> lastResult;
  Observable<double> lastRecordingSeconds;
  Observable<bool> modelReady;
  Observable<std::optional<std::filesystem::path>> lastDictationPage;
  Observable<int> queuedCount;
  // What the running (or last) recording's file does not keep, as the field says it (recordingProblem());
  // nullopt while every sample goes to disk. Set before the recording phase begins, so that whatever the phase
  // shows says from the start what is saved, and again when the file stops taking samples.
  Observable<std::optional<std::string>> recordingNotKept;

  // Called after every assignment of the phase, also of an equal one, before the assignment returns.
  std::function<void(const Phase&)> onPhaseChange;
  // A background dictation finished: its trimmed text (empty when nothing was recognised or it failed) and
  // the id of its history entry.
  std::function<void(const std::string&, const std::optional<Uuid>&)> onQueuedResult;
  // Every meter tick, with elapsed.
  std::function<void(double)> onTick;

  [[nodiscard]] const Phase& phase() const { return phase_.get(); }
  // Stores the phase (observers hear of a change), then calls onPhaseChange.
  void setPhase(Phase phase);
  Subscription observePhase(std::function<void(const Phase&)> callback) { return phase_.observe(std::move(callback)); }

  // What the windows reach the model's history, clipboard and main loop through.
  [[nodiscard]] History& history() const { return services_.history; }
  [[nodiscard]] Clipboard& clipboard() const { return services_.clipboard; }
  [[nodiscard]] Scheduler& scheduler() const { return services_.scheduler; }

  // What the last recording and the history could not put on disk, said as the field says it (several
  // joined by " · "); nullopt while everything of the last dictation is on disk.
  [[nodiscard]] std::optional<std::string> storageProblem() const;

  // The history entry made for the last live dictation, cancellation or empty result.
  [[nodiscard]] const std::optional<Uuid>& lastEntryID() const { return lastEntryID_; }

  // Model: download it when missing, else prepare it in the background; a preparation that fails puts the
  // error phase up with cannotLoadText(), when nothing else is under way, and keeps its technical cause in
  // modelFailure() and the log.
  void bootstrap();
  // While the model's files are there but do not load: what is wrong and what helps, in the interface's
  // language. A recording asked for meanwhile is refused with it, before anyone speaks.
  [[nodiscard]] static std::string cannotLoadText();
  // The technical cause of the last load that failed (for the log and the window's details); nullopt once
  // a load worked.
  [[nodiscard]] const std::optional<std::string>& modelFailure() const { return modelFailure_; }
  // The model fetched again from the hub in place of files that do not load (the old ones stay until the new
  // ones are whole), then loaded.
  void reloadModel();

  // Recording and the live run.
  void startRecording();
  void stopAndTranscribe();
  void cancelRecording(bool keepInHistory);
  void cancelTranscription();
  void copyResult();
  void prependToLastResult(const std::string& held);
  std::optional<std::filesystem::path> saveDictationPage(const std::string& text);

  // Background queue, retries, kept recordings.
  void recordNextWhileConverting();
  void retryAfterError();
  [[nodiscard]] bool canRetryLastTranscription() const;
  void retryLastTranscription();
  [[nodiscard]] bool hasLastSamples() const { return lastSamples_.has_value(); }
  void convertKept(const Uuid& id);

  // Whether a conversion is under way whose text is still to come: a dictation's, live or in the
  // background, or a kept recording's.
  [[nodiscard]] bool converting() const;

  // At quit: recorder, kept file and timers stopped; one more try at writing the recordings held in memory;
  // phase idle; no entry.
  void reset();
  // Screenshot and self-test modes: set what a picture needs directly.
  void snapshotSet(Phase phase, double elapsed, float level, bool ready);

 private:
  // One transcription handed to the worker. `cancelled` is a request: a run not yet started is skipped,
  // one under way finishes and its outcome is dropped.
  struct Run;
  // A recording its file did not take whole (AppStateHeld.h).
  struct HeldRecording;
  struct Outcome {
    std::optional<std::string> text;
    std::string error;  // the failure's description when text is absent
  };

  void log(std::string_view line) const { services_.log(line); }
  // Posts `task` to the main loop, where it runs only if this model still exists.
  void onMain(std::function<void()> task);

  // `again`: the files are there but do not load, and are fetched anew.
  void beginModelDownload(bool again = false);
  void updateDownloadProgress(const core::ModelDownloadProgress& progress);

  void beginRecording(bool granted);
  void startMeter();
  void meterTick();
  void saveStream();
  // Logs, once per recording, that its file stopped taking samples.
  void noteStreamFailure();
  // Stops both timers and the recorder, finishes the kept file with every sample; the samples.
  std::vector<float> endRecording();
  void runTranscription(std::vector<float> samples);
  void finishRun(const std::shared_ptr<Run>& run, Outcome outcome);
  void applyLiveResult(const std::string& text);
  void finishDetached(const Run& run, const std::optional<std::string>& text);
  void addDiscarded(std::string status, const std::optional<std::string>& audio, bool setLastEntry);

  // Recordings held in memory. hold() keeps the samples of a recording whose file did not take them all and
  // starts the retries; tie() gives it the entry that is to name its file (now, when written already);
  // drop() forgets one that nothing is to keep. The retries write every held recording 1 s after the
  // failure, then at doubling intervals up to History::kRetryAtMost, until all are on disk.
  void hold(std::vector<float> samples);
  void tie(const std::shared_ptr<HeldRecording>& held, const std::optional<Uuid>& entry);
  void drop(const std::shared_ptr<HeldRecording>& held);
  void scheduleHeldRetry();
  // Tries to write every held recording; true when none is left.
  bool writeHeld();

  Services services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Observable<Phase> phase_;
  std::optional<Uuid> lastEntryID_;
  // Why the model's files present did not load at start; empty while loading, once loaded, or never tried.
  std::optional<std::string> modelFailure_;
  // The entry that keeps the last recording without text (failed or empty), which a retry fills.
  std::optional<Uuid> unconvertedEntry_;
  std::optional<std::string> currentAudio_;
  // The last recording, while its file does not hold it whole; then it is only in memory, in held_ too.
  std::shared_ptr<HeldRecording> currentHeld_;
  std::vector<std::shared_ptr<HeldRecording>> held_;  // not yet written, oldest first
  Scheduler::TaskId heldRetry_ = 0;
  std::chrono::seconds heldRetryDelay_ = History::kRetryFirst;
  // Why the live recording's file could not be made or finished; empty while it is whole on disk.
  std::error_code recordingError_;
  std::shared_ptr<Run> transcriptionTask_;
  std::set<int> detachedGenerations_;
  std::map<int, std::shared_ptr<Run>> detachedTasks_;
  Scheduler::TaskId timer_ = 0;
  Scheduler::TaskId streamTimer_ = 0;
  std::optional<Scheduler::TimePoint> startDate_;
  int generation_ = 0;
  std::optional<std::vector<float>> lastSamples_;
  std::unique_ptr<LastRecording::Stream> stream_;
  std::chrono::system_clock::time_point recordingStartedAt_ = std::chrono::system_clock::now();
  std::vector<std::shared_ptr<Run>> runs_;  // every run handed to the worker and not yet back
  // Declared last, so destroyed first: nothing queued runs once the rest of the model is gone.
  std::unique_ptr<platform::dispatch::SerialQueue> modelWorker_;
  std::unique_ptr<platform::dispatch::SerialQueue> worker_;
};

}  // namespace quindle::app
