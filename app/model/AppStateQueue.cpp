/*
 * Lets a dictation finish converting while the next one is recorded, and offers the ways to try
 * again after an error or a text that never came. A detached run returns through finishRun, which
 * finds its generation in detachedGenerations_ and hands it to finishDetached instead of touching
 * the phase. Kept recordings share the same worker, so they wait their turn behind dictations, but
 * they have no Run and report through the history alone.
 */
#include <algorithm>
#include <exception>
#include <utility>

#include "app/audio/SilenceTrimmer.h"
#include "app/model/AppState.h"
#include "app/model/AppStateRun.h"
#include "app/model/Clipboard.h"
#include "core/L10n.h"
#include "core/Transcriber.h"
#include "core/UnicodeText.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/text/Unicode.h"

namespace quindle::app {

// Detaches the live run by its generation. With generation_ at 4, 4 joins the detached set and the
// next recording runs as 5, so the outcome of 4 is still delivered although it is no longer live.
void AppState::recordNextWhileConverting() {
  if (phase().kind != Phase::Kind::transcribing) return;
  const int g = generation_;
  detachedGenerations_.insert(g);
  if (transcriptionTask_) detachedTasks_[g] = transcriptionTask_;
  // Must be emptied: the next runTranscription marks whatever is still here as cancelled, which
  // would lose the detached dictation.
  transcriptionTask_.reset();
  generation_ = g + 1;
  queuedCount.set(queuedCount.get() + 1);
  log("dictation " + std::to_string(g) + " keeps converting in the background (" + std::to_string(queuedCount.get()) +
      " queued), new recording");
  services_.ensureAccess([this, alive = std::weak_ptr<int>(alive_)](bool granted) {
    // The answer may come after the model is gone, hence the weak token. A refusal shows the error
    // phase, while the detached run goes on converting.
    if (!alive.expired()) beginRecording(granted);
  });
}

void AppState::finishDetached(const Run& run, const std::optional<std::string>& text) {
  const int g = run.generation;
  const std::optional<std::string>& audio = run.audio;
  detachedGenerations_.erase(g);
  detachedTasks_.erase(g);
  queuedCount.set(std::max(queuedCount.get() - 1, 0));
  const std::string trimmed = core::unicode::trimWhiteSpaceAndLineBreaks(text.value_or(""));
  std::optional<Uuid> id;
  if (!trimmed.empty()) {
    services_.clipboard.setText(trimmed);
    auto entry = History::Entry::make(trimmed, History::Kind::dictation, audio);
    entry.status = core::T(kUndeliveredStatus);
    id = entry.id;
    services_.history.add(std::move(entry));
    if (services_.saveDictationHTML()) (void)saveDictationPage(trimmed);
    log("queued dictation " + std::to_string(g) +
        " DONE: " + std::to_string(platform::unicode::graphemeCount(trimmed)) + " chars");
  } else {
    // An absent text means the conversion failed, an empty one that nothing was heard. Both leave
    // an entry naming the audio, so the recording can be converted again.
    auto entry = History::Entry::make("", History::Kind::discarded, audio);
    entry.status = core::T(text ? "nichts erkannt" : "Umwandlung fehlgeschlagen");
    id = entry.id;
    services_.history.add(std::move(entry));
    log("queued dictation " + std::to_string(g) + (text ? ": nothing recognised" : ": conversion FAILED"));
  }
  // A recording still held in memory learns its entry here, so that writeHeld can give that entry
  // the file name later.
  tie(run.held, id);
  if (onQueuedResult) onQueuedResult(trimmed, id);
}

void AppState::retryAfterError() {
  // The model's files are there but did not load: loading again is the retry (the folder put back, memory
  // freed), and the window says "still preparing" meanwhile.
  if (modelFailure_ && !modelReady.get() && services_.transcriber.isModelAvailable()) {
    setPhase(Phase::idle());
    bootstrap();
    return;
  }
  if (services_.transcriber.isModelAvailable()) {
    startRecording();
  } else {
    beginModelDownload();
  }
}

bool AppState::canRetryLastTranscription() const {
  const auto kind = phase().kind;
  return lastSamples_.has_value() && kind != Phase::Kind::downloadingModel && kind != Phase::Kind::recording &&
         kind != Phase::Kind::transcribing;
}

void AppState::retryLastTranscription() {
  if (!canRetryLastTranscription()) return;
  log("retrying last dictation (" + std::to_string(lastSamples_->size()) + " samples)");
  setPhase(Phase::transcribing());
  // Passes a copy, already trimmed, so lastSamples_ stays for a further retry.
  runTranscription(*lastSamples_);
}

void AppState::convertKept(const Uuid& id) {
  const auto unavailable = [this] { log("history: kept recording not available"); };
  // One kept recording at a time; a second request is only logged.
  if (services_.history.converting.get()) return unavailable();
  const auto& entries = services_.history.entries.get();
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  if (found == entries.end() || !found->audio) return unavailable();
  const std::string name = *found->audio;
  auto samples = LastRecording::load(services_.keptFolder() / name);
  if (!samples) return unavailable();
  services_.history.converting.set(id);
  log("history: converting kept recording " + name);
  // The id is captured by value because the caller's reference may not outlive the queued work.
  worker_->async([this, id, samples = std::move(*samples)]() mutable {
    Outcome outcome;
    try {
      auto trimmed = SilenceTrimmer::trim(std::move(samples), LastRecording::kSampleRate, 0.5);
      outcome.text = services_.transcriber.transcribe(trimmed.samples, std::nullopt);
    } catch (const std::exception& error) {
      outcome.error = error.what();
    } catch (...) {
      // Nothing may escape: without an outcome posted back, converting would stay set and every
      // later request be refused.
      outcome.error = "unknown error";
    }
    onMain([this, id, outcome = std::move(outcome)] {
      const std::string trimmed = core::unicode::trimWhiteSpaceAndLineBreaks(outcome.text.value_or(""));
      services_.history.converting.set(std::nullopt);
      if (!trimmed.empty()) {
        services_.history.fill(id, trimmed);
        services_.clipboard.setText(trimmed);
      } else if (!outcome.text) {
        // A conversion that failed says so, never that nothing was heard: the recording is the only copy of what
        // was said, and "Erneut umwandeln" stays on its entry.
        log("history: converting kept recording FAILED: " + outcome.error);
        services_.history.setStatus(id, core::T("Umwandlung fehlgeschlagen"));
      } else {
        services_.history.setStatus(id, core::T("nichts erkannt"));
      }
    });
  });
}

}  // namespace quindle::app
