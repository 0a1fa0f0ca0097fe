#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "app/audio/ConversionMarks.h"
#include "app/audio/Recorder.h"
#include "app/audio/SilenceTrimmer.h"
#include "app/base/NotificationBus.h"
#include "app/model/AppState.h"
#include "app/model/AppStateRun.h"
#include "app/model/Clipboard.h"
#include "app/model/StorageProblem.h"
#include "app/model/WaitEstimate.h"
#include "core/L10n.h"
#include "core/Transcriber.h"
#include "core/TranscriptHTML.h"
#include "core/UnicodeText.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/text/Unicode.h"

namespace quindle::app {

namespace {

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

double secondsBetween(Scheduler::TimePoint from, Scheduler::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

float peakOf(const std::vector<float>& samples) {
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

}  // namespace

void AppState::startRecording() {
  const auto kind = phase().kind;
  if (kind == Phase::Kind::downloadingModel || kind == Phase::Kind::recording || kind == Phase::Kind::transcribing)
    return;
  log("startRecording requested");
  // Files that are there and do not load take no recording: said now, before anyone speaks, not after the
  // dictation. A model not there yet (a first start offline) takes it: the recording is kept and converted
  // once the model has come.
  if (modelFailure_ && !modelReady.get() && services_.transcriber.isModelAvailable()) {
    log("recording refused: the speech model does not load");
    setPhase(Phase::error(cannotLoadText()));
    return;
  }
  services_.ensureAccess([this, alive = std::weak_ptr<int>(alive_)](bool granted) {
    if (!alive.expired()) beginRecording(granted);
  });
}

void AppState::beginRecording(bool granted) {
  // A second answer to an earlier question must not open a second kept file over the first.
  if (phase().kind == Phase::Kind::recording) return;
  if (!granted) {
    log("microphone access DENIED");
    setPhase(
        Phase::error(core::T("Kein Mikrofon-Zugriff. Erlaube Quindle das Mikrofon in den Desktop-Einstellungen.")));
    return;
  }
  try {
    services_.recorder.start();
  } catch (const std::exception& error) {
    log(std::string("recorder.start FAILED: ") + error.what());
    setPhase(Phase::error(error.what()));
    return;
  }
  startDate_ = services_.scheduler.now();
  unconvertedEntry_.reset();
  elapsed.set(0);
  level.set(0);
  recordingStartedAt_ = std::chrono::system_clock::now();
  // The file first: whether it can be written is known before the phase tells the windows and the field, which
  // say from the start whether the recording is saved.
  stream_ = services_.newStream();
  recordingError_.clear();
  if (!stream_->hasFile()) recordingError_ = stream_->error();
  recordingNotKept.set(recordingError_ ? std::optional(recordingProblem(recordingError_)) : std::nullopt);
  setPhase(Phase::recording());
  startMeter();
  services_.scheduler.cancel(streamTimer_);
  streamTimer_ = services_.scheduler.every(seconds(kStreamInterval), [this] { saveStream(); });
  if (stream_->hasFile()) {
    log("recording STARTED → saved continuously to " + stream_->url().filename().string());
  } else {
    // The folder cannot be made or written (no space left, a file in its place): the recording is
    // kept in memory only, and the log must not claim a file.
    log("recording STARTED → NOT saved (" + recordingError_.message() + "): " + stream_->url().parent_path().string() +
        " cannot be written, " + recordingProblem(recordingError_) + "; the recording is kept in memory only");
  }
}

std::optional<std::string> AppState::storageProblem() const {
  std::string text = recordingError_ ? recordingProblem(recordingError_) : std::string();
  if (const auto history = services_.history.problem()) text += (text.empty() ? "" : " · ") + *history;
  return text.empty() ? std::nullopt : std::optional(text);
}

void AppState::noteStreamFailure() {
  if (!stream_ || !stream_->hasFile() || recordingError_) return;
  const std::error_code error = stream_->error();
  if (!error) return;
  recordingError_ = error;
  recordingNotKept.set(recordingProblem(error));
  log("recording: file NOT complete (" + error.message() + "): " + recordingProblem(error) + "; " +
      oneDecimal(static_cast<double>(stream_->onDisk()) / LastRecording::kSampleRate) + "s in " +
      stream_->url().filename().string() + ", the recording goes on in memory");
}

void AppState::startMeter() {
  services_.scheduler.cancel(timer_);
  timer_ = services_.scheduler.every(seconds(kMeterInterval), [this] { meterTick(); });
}

void AppState::meterTick() {
  if (!startDate_ || phase().kind != Phase::Kind::recording) return;
  const float r = services_.recorder.sink().rms();
  const float db = 20.0f * std::log10(std::max(r, 1e-7f));
  const float norm = db < 0 ? (std::max(db, -55.0f) + 55.0f) / 55.0f : 1.0f;
  level.set(0.6f * level.get() + 0.4f * norm);
  elapsed.set(secondsBetween(*startDate_, services_.scheduler.now()));
  if (onTick) onTick(elapsed.get());
}

void AppState::saveStream() {
  if (!stream_) return;
  const auto fresh = services_.recorder.sink().samples(static_cast<std::size_t>(stream_->written()));
  if (!fresh.empty()) stream_->append(fresh);
  noteStreamFailure();
}

std::vector<float> AppState::endRecording() {
  std::vector<float> samples = services_.recorder.stop();
  services_.scheduler.cancel(timer_);
  timer_ = 0;
  level.set(0);
  lastRecordingSeconds.set(elapsed.get());
  services_.scheduler.cancel(streamTimer_);
  streamTimer_ = 0;
  if (stream_) {
    if (samples.size() > stream_->written()) {
      stream_->append(std::span(samples).subspan(static_cast<std::size_t>(stream_->written())));
    }
    stream_->finish();
    // Waited for here, as the stream's end would: whether the file took the whole recording is known now.
    stream_->drain();
    noteStreamFailure();
    // An entry must not name a file that was never written (the folder could not be made). One the disk
    // cut short is named: it holds the recording's beginning. Either way the whole recording stays in memory
    // and goes to its file once space returns.
    currentAudio_ = stream_->hasFile() ? std::optional(stream_->url().filename().string()) : std::nullopt;
    const bool whole = stream_->onDisk() >= samples.size();
    stream_.reset();
    currentHeld_.reset();
    if (recordingError_ && !whole && !samples.empty()) hold(samples);
  }
  return samples;
}

void AppState::stopAndTranscribe() {
  if (phase().kind != Phase::Kind::recording) return;
  std::vector<float> samples = endRecording();
  const std::string secs = oneDecimal(elapsed.get());
  const std::string count = std::to_string(samples.size());
  if (samples.size() < kMinSamples || peakOf(samples) < kMinPeak) {
    log("recording STOPPED: " + count + " samples (" + secs + "s) → SILENT, mic delivers no signal");
    drop(currentHeld_);
    setPhase(Phase::error(
        core::T("Mikrofon stumm: Toneinstellungen des Desktops → Eingang wählen und Stummschaltung aufheben")));
    return;
  }
  auto trimmed = SilenceTrimmer::trim(std::move(samples), LastRecording::kSampleRate, 0.5);
  const std::string stopped = "recording STOPPED: " + count + " samples (" + secs + "s), cut front " +
                              oneDecimal(trimmed.frontSeconds) + "s / tail " + oneDecimal(trimmed.tailSeconds) +
                              "s → transcribing";
  lastSamples_ = trimmed.samples;
  // The engine first: it converts while the windows show the new phase (on a desktop whose windows answer
  // late, that takes milliseconds). Its result comes through the loop, after them.
  runTranscription(std::move(trimmed.samples));
  // Said once the recording is marked as converting: whoever ends the application after this line finds the
  // conversion resumed at the next start.
  log(stopped);
  setPhase(Phase::transcribing());
}

void AppState::runTranscription(std::vector<float> samples) {
  auto run = std::make_shared<Run>();
  run->generation = generation_;
  run->started = services_.scheduler.now();
  run->recorded = lastRecordingSeconds.get();
  run->audio = currentAudio_;
  run->held = currentHeld_;
  if (run->audio) ConversionMarks::begin(services_.keptFolder(), *run->audio);
  if (transcriptionTask_) transcriptionTask_->cancelled = true;
  transcriptionTask_ = run;
  runs_.push_back(run);
  worker_->async([this, run, samples = std::move(samples)] {
    Outcome outcome;
    if (run->cancelled) {
      outcome.error = "cancelled";
    } else {
      try {
        outcome.text = services_.transcriber.transcribe(samples, std::nullopt);
      } catch (const std::exception& error) {
        outcome.error = error.what();
      } catch (...) {
        outcome.error = "unknown error";
      }
    }
    onMain([this, run, outcome = std::move(outcome)]() mutable { finishRun(run, std::move(outcome)); });
  });
}

void AppState::finishRun(const std::shared_ptr<Run>& run, Outcome outcome) {
  std::erase(runs_, run);
  if (run->audio) ConversionMarks::end(services_.keptFolder(), *run->audio);
  const int g = run->generation;
  const double took = secondsBetween(run->started, services_.scheduler.now());
  if (detachedGenerations_.contains(g)) {
    if (outcome.text) services_.waitEstimate.learn(run->recorded, took);
    finishDetached(*run, outcome.text);
    return;
  }
  // A run a retry replaced keeps the generation of its successor but is just as stale.
  const bool live = g == generation_ && !run->cancelled;
  if (!live) {
    if (outcome.text) log("transcription result discarded (cancelled)");
    return;
  }
  if (!outcome.text) {
    log("transcription FAILED: " + outcome.error);
    // The recording stays convertible from the history: a failure must not lose the dictation.
    if (!unconvertedEntry_) {
      addDiscarded(core::T("Umwandlung fehlgeschlagen"), currentAudio_, true);
      unconvertedEntry_ = lastEntryID_;
      tie(currentHeld_, lastEntryID_);
    }
    // The model failed to load while this was recorded: its cause is in the log, the window says what helps.
    setPhase(Phase::error(modelFailure_ && !modelReady.get()
                              ? cannotLoadText()
                              : core::T(core::LS("Umwandlung fehlgeschlagen: %1", outcome.error))));
    return;
  }
  services_.waitEstimate.learn(run->recorded, took);
  applyLiveResult(*outcome.text);
}

void AppState::applyLiveResult(const std::string& raw) {
  const std::string text = core::unicode::trimWhiteSpaceAndLineBreaks(raw);
  if (text.empty()) {
    lastResult.set(std::nullopt);
    log("transcription EMPTY");
    if (!unconvertedEntry_) {
      addDiscarded(core::T("nichts erkannt"), currentAudio_, true);
      unconvertedEntry_ = lastEntryID_;
      tie(currentHeld_, lastEntryID_);
    }
    setPhase(Phase::error(
        core::T("Nichts erkannt. Die Aufnahme ist gesichert: Tray-Menü → «Letztes Diktat erneut umwandeln».")));
    return;
  }
  lastResult.set(text);
  services_.clipboard.setText(text);
  if (unconvertedEntry_ && services_.history.contains(*unconvertedEntry_)) {
    // A retry of a recording already kept without text fills that entry: one recording, one entry.
    services_.history.fill(*unconvertedEntry_, text);
    services_.history.setStatus(unconvertedEntry_, core::T(kUndeliveredStatus));
    lastEntryID_ = unconvertedEntry_;
  } else {
    auto entry = History::Entry::make(text, History::Kind::dictation, currentAudio_);
    entry.status = core::T(kUndeliveredStatus);
    lastEntryID_ = entry.id;
    services_.history.add(std::move(entry));
    tie(currentHeld_, lastEntryID_);
  }
  unconvertedEntry_.reset();
  if (services_.saveDictationHTML()) (void)saveDictationPage(text);
  log("transcription DONE: " + std::to_string(platform::unicode::graphemeCount(text)) + " chars, auto-copied, " +
      (services_.history.saved() ? "in history" : "in history in memory only (history.json NOT saved)"));
  setPhase(Phase::result(text));
}

void AppState::copyResult() {
  if (!lastResult.get()) return;
  services_.clipboard.setText(*lastResult.get());
  log("re-copied " + std::to_string(platform::unicode::graphemeCount(*lastResult.get())) + " chars");
}

void AppState::prependToLastResult(const std::string& held) {
  if (!lastResult.get()) return;
  std::string joined = held + "\n\n" + *lastResult.get();
  lastResult.set(joined);
  services_.clipboard.setText(joined);
}

std::optional<std::filesystem::path> AppState::saveDictationPage(const std::string& text) {
  const std::filesystem::path folder = services_.pageFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows in the write below
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
  const std::filesystem::path url = folder / (std::string(stamp) + "_diktat.html");
  const std::string html = core::TranscriptHTML::renderDictation(text, recordingStartedAt_, lastRecordingSeconds.get());
  if (const auto error = platform::files::tryWriteFileAtomically(url, html)) {
    log("dictation page FAILED: " + error.message());
    return std::nullopt;
  }
  log("dictation page saved: " + url.filename().string());
  services_.notifications.post(tarnWickPageSaved, url);
  lastDictationPage.set(url);
  return url;
}

}  // namespace quindle::app
