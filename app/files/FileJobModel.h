// app/files/: transcription of files and recorded meetings as the windows see it (FileJobModel). Uses base/,
// model/, audio/ and pages/.
//
// The state behind the main window's file tab: a file job on an audio or video file with its step texts,
// progress and remaining time, the finished transcript while the user names its speakers, the pages
// written with and without names, a second speaker separation with a chosen number of people, and
// meetings, whose mixed recording becomes an ordinary file job.
//
// Plain C++ on the main thread, timed by the main loop's Scheduler. Jobs, separations and the meeting
// recorder's start and stop run on threads of the model's own and post their outcomes back to the main
// loop. Every report carries the job it belongs to: a report of a job that is no longer the current one
// (cancelled, or left by the file tab for a newer one) is dropped, so it never moves a newer job.
//
// FileJobModel.cpp holds the file jobs and pages; FileJobMeeting.cpp the meetings.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/audio/MeetingLevels.h"
#include "app/base/Observable.h"
#include "app/base/Scheduler.h"
#include "core/FileTranscriber.h"
#include "core/Transcript.h"

namespace quindle::app {

class History;
class NotificationBus;
}  // namespace quindle::app
namespace quindle::platform::dispatch {
class SerialQueue;
}
namespace quindle::app {

class FileJobModel {
 public:
  using Phase = core::FileTranscriber::Phase;
  using Path = std::filesystem::path;
  using Date = std::chrono::system_clock::time_point;
  using LogLine = std::function<void(std::string_view)>;

  // Which panel the file tab shows. Two failed stages are equal when their texts are.
  struct Stage {
    enum class Kind { failed, idle, working, naming, saved };
    Kind kind = Kind::idle;
    std::string text;  // what failed, for `failed`

    [[nodiscard]] static Stage failed(std::string text) { return {Kind::failed, std::move(text)}; }
    [[nodiscard]] static Stage idle() { return {Kind::idle, {}}; }
    [[nodiscard]] static Stage working() { return {Kind::working, {}}; }
    [[nodiscard]] static Stage naming() { return {Kind::naming, {}}; }
    [[nodiscard]] static Stage saved() { return {Kind::saved, {}}; }
    friend bool operator==(const Stage&, const Stage&) = default;
  };

  // What the model needs of the file runner; of() hands the calls to the application's FileTranscriber.
  // Both are called on a thread of the model's own; `progress` may be called from any thread.
  struct Runner {
    std::function<core::Transcript(const Path& url, const std::optional<std::string>& language,
                                   std::optional<int> speakers, const core::FileTranscriber::ProgressHandler& progress,
                                   std::stop_token stop)>
        run;
    std::function<core::Transcript(const Path& url, const core::Transcript& transcript, std::optional<int> count)>
        reseparate;
    // `engine` must outlive the runner.
    [[nodiscard]] static Runner of(const core::FileTranscriber& engine);
  };

  // One meeting's recorder as the model drives it: start, then stop with the mixed file. Called on one
  // thread of the model's own, in that order. MeetingRecorder in the application.
  class Meeting {
   public:
    virtual ~Meeting() = default;
    virtual void start() = 0;
    [[nodiscard]] virtual std::optional<std::string> systemAudioError() const = 0;
    virtual Path stop() = 0;
    // Each source's level while it records, for any thread; none when the recorder measures none.
    [[nodiscard]] virtual std::shared_ptr<const MeetingLevels> levels() const { return nullptr; }
  };

  // Everything the model works with. The references must outlive the model. An empty function takes the
  // application's own: the application log, the settings' Markdown and PDF switches, the PDF printer,
  // $HOME/Tarnwick/Transkripte, MeetingRecorder in MeetingRecorder::meetingsFolder(), the system clock.
  struct Services {
    Scheduler& scheduler;
    Runner runner;
    History& history;
    NotificationBus& notifications;
    LogLine log;
    std::function<bool()> exportMarkdown;
    std::function<bool()> exportPDF;
    std::function<void(std::string html, Path to)> savePDF;
    std::function<Path()> pageFolder;
    std::function<std::unique_ptr<Meeting>(const Path& folder)> newMeeting;
    std::function<Path()> meetingsFolder;
    std::function<Date()> now;
  };
  // The application's own: the shared history and notification bus, every function its own.
  [[nodiscard]] static Services standardServices(Scheduler& scheduler, Runner runner);

  // The extensions start() accepts, in the order the file chooser offers them (its filter takes them in
  // any case).
  static const std::vector<std::string_view> acceptedExtensions;

  explicit FileJobModel(Services services);
  // Cancels the running job and waits for every thread of the model; outcomes still under way are dropped.
  ~FileJobModel();
  FileJobModel(const FileJobModel&) = delete;
  FileJobModel& operator=(const FileJobModel&) = delete;

  Observable<Stage> stage;
  Observable<std::string> fileName;
  Observable<std::string> stepText;
  Observable<double> fraction;
  Observable<std::string> remainingText;
  Observable<int> step;  // 0 reading the file, 1 transcribing, 2 separating voices, 3 finished
  Observable<std::optional<core::Transcript>> transcript;
  Observable<std::vector<std::string>> names;
  Observable<std::optional<Path>> savedWithNames;
  Observable<std::optional<Path>> savedWithoutNames;
  Observable<int> peopleCount;  // below 1: automatic
  Observable<bool> reseparating;
  // The number of people the current transcript's voices were separated again for (0: automatically);
  // none while the transcript carries the job's own first separation. Set before the transcript it explains.
  Observable<std::optional<int>> separatedAgainFor;
  Observable<std::optional<Date>> meetingStartedAt;
  Observable<std::optional<std::string>> meetingNote;

  // The running job; requesting its stop cancels the job. None before the first job.
  std::optional<std::stop_source> task;
  [[nodiscard]] const std::optional<Path>& sourceURL() const { return sourceURL_; }
  [[nodiscard]] bool meetingActive() const { return meetingStartedAt.get().has_value(); }
  // The running meeting's levels per source; none without a meeting or when its recorder measures none.
  [[nodiscard]] const std::shared_ptr<const MeetingLevels>& meetingLevels() const { return meetingLevels_; }
  // Whether the current job converts a recorded meeting rather than a file of the user's.
  [[nodiscard]] bool convertsMeeting() const { return meetingOfJob_.has_value(); }

  // Starts a file job on the file, unless one is working; refuses a file of another kind.
  void start(const Path& url);
  // Separates the speakers of the current transcript again with peopleCount.
  void reseparate();
  // Writes the page with the entered names.
  void saveWithNames();
  // Leaves the speakers unnamed: the page written without names is the job's page.
  void leaveWithoutNames();
  void startMeeting();
  void stopMeeting();

  // A duration in words: "%1 Sekunden" below a minute, else "1 Minute" or "%1 Minuten" (localised).
  [[nodiscard]] static std::string minutes(double seconds);

 private:
  struct Shared;

  void log(std::string_view line) const { services_.log(line); }
  // Runs `work` on a thread of the model's own.
  void spawn(std::function<void()> work);
  // Posts `task` to the main loop, where it runs only while this model exists.
  void onMain(std::function<void()> task);

  // Starts a job on the file; `meeting` is the start of the meeting it holds the mix of.
  void startJob(const Path& url, std::optional<Date> meeting);
  void update(std::uint64_t job, const Phase& phase);
  void finishedText(core::Transcript t);
  std::optional<Path> write(const core::Transcript& t, bool withNames);
  // The page to write `stem` to: the job's own page `own` when the name comes out the same, else the first
  // of "stem", "stem 2", … (each before `suffix`) that no page, Markdown or PDF in the folder holds yet.
  [[nodiscard]] static Path freePage(const Path& folder, const std::string& stem, const std::string& suffix,
                                     const std::optional<Path>& own);
  [[nodiscard]] std::vector<std::string> paddedNames(const core::Transcript& t) const;
  [[nodiscard]] Path meetingFolder() const;

  Services services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::uint64_t job_ = 0;  // the current job; reports of others are dropped
  std::optional<Scheduler::TimePoint> textStartedAt_;
  std::optional<Path> sourceURL_;
  std::optional<Date> meetingOfJob_;  // the start of the meeting the current job converts
  std::shared_ptr<Shared> meeting_;   // the running meeting's recorder
  std::shared_ptr<const MeetingLevels> meetingLevels_;
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers_;
  // Starts and stops meetings in the order asked, so that a stop never overtakes its start.
  std::unique_ptr<platform::dispatch::SerialQueue> meetingQueue_;
};

}  // namespace quindle::app
