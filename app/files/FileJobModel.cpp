#include "app/files/FileJobModel.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/base/Log.h"
#include "app/base/NotificationBus.h"
#include "app/model/History.h"
#include "app/model/Settings.h"
#include "app/pages/PDFExport.h"
#include "core/L10n.h"
#include "core/PageText.h"
#include "core/SeparationFailure.h"
#include "core/SonarelTranscriber.h"
#include "core/TimedText.h"
#include "core/TranscriptHTML.h"
#include "platform/foundation/dates/DateFormat.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/files/AtomicFile.h"

namespace quindle::app {

using core::LS;
using core::T;
using core::Transcript;

const std::vector<std::string_view> FileJobModel::acceptedExtensions = {
    "m4a", "mp3", "wav", "aiff", "aif", "caf", "flac", "mp4", "mov", "m4v", "aac", "ogg", "opus", "webm"};

FileJobModel::Runner FileJobModel::Runner::of(const core::FileTranscriber& engine) {
  return Runner{
      .run = [&engine](const Path& url, const std::optional<std::string>& language, std::optional<int> speakers,
                       const core::FileTranscriber::ProgressHandler& progress,
                       std::stop_token stop) { return engine.run(url, language, speakers, progress, std::move(stop)); },
      .reseparate = [&engine](const Path& url, const Transcript& transcript,
                              std::optional<int> count) { return engine.reseparate(url, transcript, count); },
  };
}

FileJobModel::Services FileJobModel::standardServices(Scheduler& scheduler, Runner runner) {
  return Services{
      .scheduler = scheduler,
      .runner = std::move(runner),
      .history = History::shared(),
      .notifications = NotificationBus::standard(),
      .log = {},
      .exportMarkdown = {},
      .exportPDF = {},
      .savePDF = {},
      .pageFolder = {},
      .newMeeting = {},
      .meetingsFolder = {},
      .now = {},
  };
}

FileJobModel::FileJobModel(Services services)
    : stage(Stage::idle()),
      fraction(0),
      step(0),
      peopleCount(0),
      reseparating(false),
      separatedAgainFor(std::nullopt),
      services_(std::move(services)),
      meetingQueue_(std::make_unique<platform::dispatch::SerialQueue>("com.tarnwick.meeting.control")) {
  if (!services_.log) services_.log = [](std::string_view line) { Log::app(line); };
  if (!services_.exportMarkdown) services_.exportMarkdown = [] { return Settings::shared().exportMarkdown.get(); };
  if (!services_.exportPDF) services_.exportPDF = [] { return Settings::shared().exportPDF.get(); };
  if (!services_.savePDF) {
    services_.savePDF = [](std::string html, Path to) { PDFExport::save(std::move(html), std::move(to), [](bool) {}); };
  }
  if (!services_.pageFolder) services_.pageFolder = [] { return core::TranscriptHTML::outputFolder("Transkripte"); };
  if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
}

FileJobModel::~FileJobModel() {
  alive_.reset();
  if (task) task->request_stop();
  meetingQueue_.reset();
  workers_.clear();  // joins
}

void FileJobModel::spawn(std::function<void()> work) {
  workers_.remove_if([](const Worker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::jthread([work = std::move(work), done] {
                              work();
                              done->store(true);
                            }),
                            done});
}

void FileJobModel::onMain(std::function<void()> task) {
  services_.scheduler.post([alive = std::weak_ptr<int>(alive_), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

std::string FileJobModel::minutes(double seconds) {
  if (!(seconds >= 60)) {
    const double whole = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    return T(LS("{0, plural, one {# Sekunde} other {# Sekunden}}", static_cast<long long>(whole)));
  }
  const auto m = static_cast<long long>(std::round(seconds / 60));
  if (m == 1) return T(LS("1 Minute"));
  return T(LS("%1 Minuten", m));
}

namespace {

// What the reading step says: a meeting is the user's recording, not a file they brought.
std::string readingText(bool meeting) {
  return meeting ? T(LS("Aufnahme wird gelesen …")) : T(LS("Datei wird gelesen …"));
}

}  // namespace

void FileJobModel::start(const Path& url) { startJob(url, std::nullopt); }

void FileJobModel::startJob(const Path& url, std::optional<Date> meeting) {
  if (stage.get().kind == Stage::Kind::working) return;
  const std::string extension = url.has_extension() ? url.extension().string().substr(1) : std::string();
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(acceptedExtensions.begin(), acceptedExtensions.end(), lower) == acceptedExtensions.end()) {
    stage.set(Stage::failed(
        T(LS("Diese Datei ist keine Audio- oder Videodatei (%1). Möglich sind m4a, mp3, wav, mp4 und ähnliche.",
             extension))));
    return;
  }
  meetingOfJob_ = meeting;
  // A meeting's mix is named "meeting.caf" in a folder of the application's: the user knows it by its time.
  fileName.set(meeting ? T(LS("Meeting vom %1", core::page::longDateAndTime(*meeting))) : url.filename().string());
  sourceURL_ = url;
  stage.set(Stage::working());
  step.set(0);
  fraction.set(0);
  remainingText.set("");
  stepText.set(readingText(meeting.has_value()));
  separatedAgainFor.set(std::nullopt);
  transcript.set(std::nullopt);
  savedWithNames.set(std::nullopt);
  savedWithoutNames.set(std::nullopt);
  // The new file's voices are separated automatically: the panel's choice of people says so.
  peopleCount.set(0);
  textStartedAt_.reset();
  log("file job STARTED: " + url.filename().string());

  const std::uint64_t job = ++job_;
  task.emplace();
  std::stop_token stop = task->get_token();
  // The progress handler may outlive nothing of the model: it only posts, through the alive token.
  const auto progress = [this, job, alive = std::weak_ptr<int>(alive_)](const Phase& phase) {
    if (alive.expired()) return;
    onMain([this, job, phase] { update(job, phase); });
  };
  spawn([this, url, job, stop, progress, run = services_.runner.run] {
    std::optional<Transcript> result;
    std::optional<std::string> error;
    bool cancelled = false;
    try {
      result = run(url, std::nullopt, std::nullopt, progress, stop);
    } catch (const core::TranscriptionCancelled&) {
      cancelled = true;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown error";
    }
    onMain([this, job, result = std::move(result), error = std::move(error), cancelled]() mutable {
      if (job != job_) return;  // a newer job has taken over since
      if (result) {
        finishedText(std::move(*result));
      } else if (cancelled) {
        stage.set(Stage::idle());
        log("file job CANCELLED");
      } else {
        stage.set(Stage::failed(T(LS("Die Datei konnte nicht umgewandelt werden: %1", *error))));
        log("file job FAILED: " + *error);
      }
    });
  });
}

void FileJobModel::update(std::uint64_t job, const Phase& phase) {
  if (job != job_ || stage.get().kind != Stage::Kind::working) return;
  switch (phase.kind) {
    case Phase::Kind::loading:
      step.set(0);
      stepText.set(readingText(convertsMeeting()));
      break;
    case Phase::Kind::transcribing: {
      step.set(1);
      fraction.set(phase.total > 0 ? std::min(phase.doneSeconds / phase.total, 1.0) * 0.9 : 0.0);
      stepText.set(T(LS("%1 von %2 umgewandelt", minutes(phase.doneSeconds), minutes(phase.total))));
      const auto now = services_.scheduler.now();
      if (!textStartedAt_) textStartedAt_ = now;  // loading time never counts
      // The rest at the pace this job has kept so far: a fixed allowance on top said half a minute was left
      // when the file was all but done.
      if (phase.doneSeconds > 20) {
        const double elapsed = std::chrono::duration<double>(now - *textStartedAt_).count();
        const double remaining = std::max(phase.total - phase.doneSeconds, 0.0) * (elapsed / phase.doneSeconds);
        remainingText.set(T(LS("noch etwa %1", minutes(remaining))));
      }
      break;
    }
    case Phase::Kind::speakers:
      step.set(2);
      fraction.set(0.93);
      stepText.set(T(LS("Stimmen werden getrennt …")));
      remainingText.set(T(LS("gleich fertig")));
      break;
    case Phase::Kind::finished:
      step.set(3);
      fraction.set(1.0);
      break;
  }
}

std::vector<std::string> FileJobModel::paddedNames(const Transcript& t) const {
  std::vector<std::string> padded = t.names;
  if (padded.size() < static_cast<std::size_t>(std::max(t.speakerCount, 0))) padded.resize(t.speakerCount);
  return padded;
}

void FileJobModel::finishedText(Transcript t) {
  if (meetingOfJob_) {
    // The page is the meeting's, dated when it began; its file says nothing of the mix it came from.
    t.meeting = true;
    t.sourceName = T(LS("Meeting"));
    t.recordedAt = *meetingOfJob_;
  }
  transcript.set(t);
  names.set(paddedNames(t));
  services_.history.add(
      History::Entry::make(core::TimedText::join(t.lines), History::Kind::file, std::nullopt, fileName.get()));
  const auto done = [&] {
    log("file job DONE: " + std::to_string(t.lines.size()) + " lines, " + std::to_string(t.speakerCount) + " speakers");
  };
  if (t.lines.empty()) {
    // An empty page would only look like a result: the saved panel says that nothing was recognised.
    savedWithoutNames.set(std::nullopt);
    log("file job: nothing recognised, no page written");
    done();
    stage.set(Stage::saved());
    return;
  }
  // The page is written before the job is said done: whoever waits for the line finds it.
  const std::optional<Path> page = write(t, false);
  savedWithoutNames.set(page);
  done();
  if (page) stage.set(Stage::naming());
}

FileJobModel::Path FileJobModel::freePage(const Path& folder, const std::string& stem, const std::string& suffix,
                                          const std::optional<Path>& own) {
  for (int n = 1;; ++n) {
    const std::string name = (n == 1 ? stem : stem + " " + std::to_string(n)) + suffix;
    const Path page = folder / (name + ".html");
    if (own && page == *own) return page;
    std::error_code error;
    bool taken = false;
    // The Markdown and PDF siblings share the name: a page whose siblings belong to another is taken too.
    for (const char* extension : {".html", ".md", ".pdf"}) {
      taken = taken || std::filesystem::exists(std::filesystem::symlink_status(folder / (name + extension), error));
    }
    if (!taken) return page;
  }
}

std::optional<FileJobModel::Path> FileJobModel::write(const Transcript& t, bool withNames) {
  const std::string stem = platform::dates::formatPattern(services_.now(), "yyyy-MM-dd_HH-mm", "en") + "_" +
                           core::TranscriptHTML::safeFileName(t.sourceName);
  const Path folder = services_.pageFolder();
  // Two files of one name in one minute make one name: the second page gets a number rather than the
  // first one's place. The job's own page (a separation made again) is written over.
  const Path page = freePage(folder, stem, withNames ? "_mit_namen" : "_ohne_namen",
                             withNames ? savedWithNames.get() : savedWithoutNames.get());
  const std::string name = page.filename().string();
  const std::string html = core::TranscriptHTML::render(t, withNames);
  try {
    platform::files::writeFileAtomically(page, html);
  } catch (const std::exception& error) {
    stage.set(Stage::failed(T(LS("Die Seite konnte nicht gespeichert werden: %1", error.what()))));
    return std::nullopt;
  }
  log("file page saved: " + name);
  if (services_.exportMarkdown()) {
    Path markdown = page;
    markdown.replace_extension(".md");
    (void)platform::files::tryWriteFileAtomically(markdown, core::TranscriptHTML::renderMarkdown(t, withNames));
    log("file markdown saved: " + markdown.filename().string());
  }
  if (services_.exportPDF()) {
    Path pdf = page;
    pdf.replace_extension(".pdf");
    services_.savePDF(html, pdf);
  }
  services_.notifications.post(tarnWickPageSaved, page);
  return page;
}

void FileJobModel::saveWithNames() {
  if (!transcript.get()) return;
  Transcript named = *transcript.get();
  named.names = names.get();
  transcript.set(named);
  const std::optional<Path> page = write(named, true);
  savedWithNames.set(page);
  if (page) stage.set(Stage::saved());
}

void FileJobModel::leaveWithoutNames() {
  if (stage.get().kind != Stage::Kind::naming) return;
  // The page without names is saved: the saved panel says where and opens it.
  stage.set(savedWithoutNames.get() ? Stage::saved() : Stage::idle());
}

void FileJobModel::reseparate() {
  if (!sourceURL_ || !transcript.get() || reseparating.get()) return;
  reseparating.set(true);
  const std::optional<int> count = peopleCount.get() < 1 ? std::nullopt : std::optional<int>(peopleCount.get());
  log("file job: re-separating voices with " + (count ? std::to_string(*count) : std::string("auto")) + " people");
  const std::uint64_t job = job_;
  spawn([this, url = *sourceURL_, current = *transcript.get(), count, job, run = services_.runner.reseparate] {
    std::optional<Transcript> result;
    std::string error;
    std::exception_ptr failure;
    try {
      result = run(url, current, count);
    } catch (const std::exception& e) {
      error = e.what();
      failure = std::current_exception();
    } catch (...) {
      error = "unknown error";
      failure = std::current_exception();
    }
    onMain([this, result = std::move(result), error, failure, job, count]() mutable {
      reseparating.set(false);
      // A job started meanwhile has its own transcript; the separation of the old one is dropped.
      if (job != job_) return;
      if (!result) {
        log("re-separation FAILED: " + error);
        // The panel says why, in place of what it said before; the saved page keeps its text.
        if (transcript.get()) {
          Transcript noted = *transcript.get();
          noted.note = core::separationFailureNote(failure);
          transcript.set(std::move(noted));
        }
        return;
      }
      // Before the transcript: the panel's hint, redrawn with it, says what the new separation found.
      separatedAgainFor.set(count.value_or(0));
      transcript.set(*result);
      names.set(paddedNames(*result));
      savedWithoutNames.set(write(*result, false));
    });
  });
}

}  // namespace quindle::app
