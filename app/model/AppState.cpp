#include "app/model/AppState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/audio/ConversionMarks.h"
#include "app/audio/Microphone.h"
#include "app/audio/Recorder.h"
#include "app/base/Log.h"
#include "app/base/NotificationBus.h"
#include "app/model/AppStateRun.h"
#include "app/model/History.h"
#include "app/model/Settings.h"
#include "core/L10n.h"
#include "core/Transcriber.h"
#include "core/TranscriptHTML.h"
#include "platform/foundation/dispatch/SerialQueue.h"

namespace quindle::app {

namespace {

AppState::Services withDefaults(AppState::Services s) {
  if (!s.log) s.log = [](std::string_view line) { Log::app(line); };
  if (!s.ensureAccess) s.ensureAccess = [](std::function<void(bool)> done) { Microphone::ensureAccess(done); };
  if (!s.saveDictationHTML) s.saveDictationHTML = [] { return Settings::shared().saveDictationHTML.get(); };
  if (!s.pageFolder) s.pageFolder = [] { return core::TranscriptHTML::outputFolder("Diktate"); };
  if (!s.newStream) s.newStream = [] { return std::make_unique<LastRecording::Stream>(); };
  if (!s.keptFolder) s.keptFolder = [] { return LastRecording::folder(); };
  return s;
}

}  // namespace

AppState::Services AppState::standardServices(Scheduler& scheduler, core::Transcriber& transcriber, Recorder& recorder,
                                              Clipboard& clipboard, WaitEstimate& waitEstimate) {
  return Services{
      .scheduler = scheduler,
      .transcriber = transcriber,
      .recorder = recorder,
      .clipboard = clipboard,
      .history = History::shared(),
      .waitEstimate = waitEstimate,
      .notifications = NotificationBus::standard(),
      .log = {},
      .ensureAccess = {},
      .saveDictationHTML = {},
      .pageFolder = {},
      .newStream = {},
      .keptFolder = {},
  };
}

AppState::AppState(Services services)
    : level(0),
      elapsed(0),
      lastRecordingSeconds(0),
      modelReady(false),
      queuedCount(0),
      services_(withDefaults(std::move(services))),
      modelWorker_(std::make_unique<platform::dispatch::SerialQueue>("quindle.model", services_.log)),
      worker_(std::make_unique<platform::dispatch::SerialQueue>("quindle.dictation", services_.log)) {}

AppState::~AppState() {
  services_.scheduler.cancel(timer_);
  services_.scheduler.cancel(streamTimer_);
  services_.scheduler.cancel(heldRetry_);
  for (const auto& run : runs_) run->cancelled = true;
  if (services_.recorder.isRunning()) (void)services_.recorder.stop();
  if (stream_) stream_->finish();
}

bool AppState::converting() const {
  const bool dictation = std::any_of(runs_.begin(), runs_.end(), [](const auto& run) { return !run->cancelled; });
  return dictation || services_.history.converting.get().has_value();
}

void AppState::setPhase(Phase phase) {
  phase_.set(std::move(phase));
  if (onPhaseChange) onPhaseChange(phase_.get());
}

void AppState::onMain(std::function<void()> task) {
  services_.scheduler.post([alive = std::weak_ptr<int>(alive_), task = std::move(task)] {
    if (!alive.expired()) task();
  });
}

void AppState::bootstrap() {
  if (!services_.transcriber.isModelAvailable()) {
    beginModelDownload();
    return;
  }
  const auto t0 = services_.scheduler.now();
  modelFailure_.reset();
  log("model: preparing (after an update this takes a few minutes once)");
  modelWorker_->async([this, t0] {
    std::optional<std::string> failure;
    try {
      services_.transcriber.prepare();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
    onMain([this, t0, failure] {
      if (failure) {
        // Not ready: the weights did not open. The window says so at once, with the reason (a model folder
        // moved away from its weights, files damaged, no memory), rather than "still preparing" for ever.
        // Each dictation still tries the model again, and one that fails keeps its recording in the history.
        log("model: NOT ready, loading FAILED: " + *failure);
        modelFailure_ = failure;
        // The cause names paths and a parser's words: the log and the window's details keep it, the window
        // says what it means and what helps.
        if (phase().kind == Phase::Kind::idle) setPhase(Phase::error(cannotLoadText()));
        return;
      }
      modelFailure_.reset();
      modelReady.set(true);
      const double secs = std::chrono::duration<double>(services_.scheduler.now() - t0).count();
      char line[64];
      std::snprintf(line, sizeof line, "model: ready after %.0fs", secs);
      log(line);
    });
  });
}

std::string AppState::cannotLoadText() {
  return core::T(
      core::LS("Das Sprachmodell lässt sich nicht laden: Seine Dateien sind beschädigt oder unvollständig. «Modell "
               "neu laden» holt es noch einmal vom Hub; die alten Dateien bleiben, bis die neuen ganz da sind. Hast du "
               "das Modell selbst importiert, importiere es noch einmal."));
}

void AppState::reloadModel() {
  const auto kind = phase().kind;
  if (kind == Phase::Kind::downloadingModel || kind == Phase::Kind::recording || kind == Phase::Kind::transcribing)
    return;
  beginModelDownload(true);
}

void AppState::beginModelDownload(bool again) {
  setPhase(Phase::downloadingModel(0));
  log(again ? "model does not load → downloading it again with progress UI (the old files stay until the new are "
              "complete)"
            : "model missing → downloading with progress UI");
  modelWorker_->async([this, again] {
    std::optional<std::string> failure;
    try {
      const auto progress = [this](const core::ModelDownloadProgress& p) {
        onMain([this, p] { updateDownloadProgress(p); });
      };
      if (again) {
        services_.transcriber.downloadModelAgain(progress);
      } else {
        services_.transcriber.downloadModel(progress);
      }
      services_.transcriber.prepare();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
    onMain([this, failure] {
      if (!failure) {
        modelFailure_.reset();
        modelReady.set(true);
        log("model download complete → ready");
        setPhase(Phase::idle());
        return;
      }
      log("model download FAILED: " + *failure);
      // The reason goes below the advice: "no connection" and "no space left" ask different things of the
      // user, and the window is where a new user looks, not the log.
      setPhase(Phase::error(core::T("Das Sprachmodell konnte nicht geladen werden. Bitte prüfe deine "
                                    "Internetverbindung und versuche es erneut.") +
                            "\n\n" + *failure));
    });
  });
}

void AppState::updateDownloadProgress(const core::ModelDownloadProgress& progress) {
  if (phase().kind != Phase::Kind::downloadingModel) return;
  const double before = phase().progress;
  const double fraction = progress.fraction;
  // The size once known is shown at once; the fraction moves in visible steps. A size that goes back to
  // unknown keeps the one shown.
  const bool sized = progress.totalBytes > 0 &&
                     (progress.totalBytes != phase().totalBytes || progress.presentBytes != phase().presentBytes);
  if (sized) {
    log("model download: " + std::to_string(progress.totalBytes) + " bytes" +
        (progress.presentBytes > 0 ? ", resuming with " + std::to_string(progress.presentBytes) + " already here"
                                   : std::string()));
  }
  // NaN fails both comparisons and is dropped with the backward and tiny steps.
  const bool moved = fraction >= 1 || fraction - before >= 0.005;
  if (!moved && !sized) return;
  const double shown = moved ? std::min(fraction, 1.0) : before;
  setPhase(Phase::downloadingModel(shown, sized ? progress.totalBytes : phase().totalBytes,
                                   sized ? progress.presentBytes : phase().presentBytes));
  const auto tenthNow = static_cast<long>(shown * 10);
  const auto tenthBefore = static_cast<long>(before * 10);
  if (tenthNow > tenthBefore) log("model download " + std::to_string(tenthNow * 10) + "%");
}

void AppState::cancelRecording(bool keepInHistory) {
  if (phase().kind != Phase::Kind::recording) return;
  (void)endRecording();
  ++generation_;
  if (keepInHistory) {
    addDiscarded("verworfen", currentAudio_, true);
    tie(currentHeld_, lastEntryID_);
  } else {
    drop(currentHeld_);
  }
  char line[96];
  std::snprintf(line, sizeof line, "recording CANCELLED by user (%.1fs kept as audio)", elapsed.get());
  log(line);
  setPhase(Phase::idle());
}

void AppState::cancelTranscription() {
  if (phase().kind != Phase::Kind::transcribing) return;
  ++generation_;
  addDiscarded("verworfen", currentAudio_, true);
  tie(currentHeld_, lastEntryID_);
  // The user let this recording go: it is not converted at the next start either.
  if (currentAudio_) ConversionMarks::end(services_.keptFolder(), *currentAudio_);
  if (transcriptionTask_) transcriptionTask_->cancelled = true;
  transcriptionTask_.reset();
  log("transcription CANCELLED by user");
  setPhase(Phase::idle());
}

void AppState::reset() {
  services_.scheduler.cancel(streamTimer_);
  streamTimer_ = 0;
  if (services_.recorder.isRunning()) {
    const std::vector<float> samples = services_.recorder.stop();
    if (stream_ && samples.size() > stream_->written()) {
      stream_->append(std::span(samples).subspan(static_cast<std::size_t>(stream_->written())));
    }
  }
  if (stream_) stream_->finish();
  stream_.reset();
  services_.scheduler.cancel(timer_);
  timer_ = 0;
  services_.scheduler.cancel(heldRetry_);
  heldRetry_ = 0;
  if (!held_.empty() && !writeHeld()) {
    log(std::to_string(held_.size()) +
        " recordings held in memory could not be written before quitting; they are lost");
  }
  ++generation_;
  level.set(0);
  elapsed.set(0);
  setPhase(Phase::idle());
}

void AppState::snapshotSet(Phase phase, double elapsedSeconds, float meterLevel, bool ready) {
  setPhase(std::move(phase));
  elapsed.set(elapsedSeconds);
  level.set(meterLevel);
  modelReady.set(ready);
  lastRecordingSeconds.set(elapsedSeconds);
}

void AppState::addDiscarded(std::string status, const std::optional<std::string>& audio, bool setLastEntry) {
  auto entry = History::Entry::make("", History::Kind::discarded, audio);
  entry.status = std::move(status);
  const Uuid id = entry.id;
  services_.history.add(std::move(entry));
  if (setLastEntry) lastEntryID_ = id;
}

}  // namespace quindle::app
