#include "app/model/AppStateHeld.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/audio/LastRecording.h"
#include "app/model/AppStateRun.h"

namespace quindle::app {

void AppState::hold(std::vector<float> samples) {
  auto held = std::make_shared<HeldRecording>();
  held->samples = std::move(samples);
  held->started = recordingStartedAt_;
  held->file = currentAudio_;
  currentHeld_ = held;
  held_.push_back(std::move(held));
  scheduleHeldRetry();
}

void AppState::tie(const std::shared_ptr<HeldRecording>& held, const std::optional<Uuid>& entry) {
  // One written already gave its name to the entry as it was made.
  if (held && !held->written) held->entry = entry;
}

void AppState::drop(const std::shared_ptr<HeldRecording>& held) {
  if (!held) return;
  std::erase(held_, held);
  if (!held_.empty()) return;
  services_.scheduler.cancel(heldRetry_);
  heldRetry_ = 0;
  heldRetryDelay_ = History::kRetryFirst;
}

void AppState::scheduleHeldRetry() {
  if (heldRetry_ != 0 || held_.empty()) return;
  heldRetry_ = services_.scheduler.after(heldRetryDelay_, [this] {
    heldRetry_ = 0;
    heldRetryDelay_ = std::min(heldRetryDelay_ * 2, std::chrono::seconds(History::kRetryAtMost));
    if (!writeHeld()) scheduleHeldRetry();
  });
}

bool AppState::writeHeld() {
  const auto pending = held_;
  for (const auto& held : pending) {
    if (held->entry && !services_.history.contains(*held->entry)) {
      // Its entry was deleted meanwhile: the user wants nothing of it kept.
      std::erase(held_, held);
      log("recording held in memory dropped: its history entry was deleted");
      continue;
    }
    const LastRecording::WrittenWhole result = LastRecording::writeWhole(held->samples, held->started, held->file);
    if (result.error) continue;  // still no space: the next try
    std::erase(held_, held);
    held->written = result.name;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  static_cast<double>(held->samples.size()) / LastRecording::kSampleRate);
    log("recording: written whole now that there is space: " + result.name + " (" + seconds + "s)" +
        (held->entry ? ", named by its history entry" : ""));
    held->samples = {};
    // The entry made already names the file now; one still to come (its text is converting) takes the name.
    if (held->entry) services_.history.setAudio(*held->entry, result.name);
    for (const auto& run : runs_) {
      if (run->held == held) run->audio = result.name;
    }
    if (held == currentHeld_) {
      currentAudio_ = result.name;
      // Nothing of the last dictation is missing from the disk any more; a recording under way has its own.
      if (phase().kind != Phase::Kind::recording) recordingError_.clear();
    }
  }
  if (held_.empty()) heldRetryDelay_ = History::kRetryFirst;
  return held_.empty();
}

}  // namespace quindle::app
