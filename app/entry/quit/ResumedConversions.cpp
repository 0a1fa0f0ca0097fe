#include "app/entry/quit/ResumedConversions.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/audio/ConversionMarks.h"
#include "app/base/Log.h"
#include "core/L10n.h"

namespace quindle::app {

ResumedConversions::ResumedConversions(AppState& state, History& history, std::filesystem::path folder)
    : state_(state), history_(history), folder_(std::move(folder)) {
  const std::set<std::string> marked = ConversionMarks::marked(folder_);
  if (marked.empty()) return;
  std::vector<Recording> found;
  for (const History::Entry& e : history_.entries.get()) {
    if (!e.audio || !marked.contains(*e.audio)) continue;
    // Converted meanwhile by the user's own "Jetzt umwandeln": nothing is left to do.
    if (!e.text.empty()) {
      ConversionMarks::end(folder_, *e.audio);
      continue;
    }
    found.push_back({e.id, *e.audio});
  }
  if (found.empty()) return;
  // Oldest first, as they were spoken.
  std::reverse(found.begin(), found.end());
  for (const Recording& r : found) {
    history_.setStatus(r.id, core::T(kWaitingStatus));
    waiting_.push_back(r);
  }
  Log::app("history: " + std::to_string(waiting_.size()) +
           " recordings whose conversion was cut are converted once the model is ready");
  readyWatch_ = state_.modelReady.observe([this](bool) { next(); });
  convertingWatch_ = history_.converting.observe([this](const std::optional<History::Uuid>& id) {
    if (id) return;
    // The text goes into the entry right after this change: looked at on the loop's next turn.
    state_.scheduler().post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.expired()) return;
      if (current_) {
        finished();
      } else {
        next();
      }
    });
  });
  next();
}

const History::Entry* ResumedConversions::entry(const History::Uuid& id) const {
  const auto& list = history_.entries.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const History::Entry& e) { return e.id == id; });
  return it == list.end() ? nullptr : &*it;
}

void ResumedConversions::next() {
  // One at a time, after the user's own conversion, once the model can take it.
  if (current_ || !state_.modelReady.get() || history_.converting.get()) return;
  while (!waiting_.empty()) {
    Recording r = waiting_.front();
    waiting_.pop_front();
    const History::Entry* e = entry(r.id);
    if (e == nullptr || !e->text.empty()) {
      ConversionMarks::end(folder_, r.name);
      continue;
    }
    state_.convertKept(r.id);
    if (history_.converting.get() != r.id) {
      // Not there to convert (its file unreadable): it stays in the history without text.
      ConversionMarks::end(folder_, r.name);
      continue;
    }
    Log::app("history: converting " + r.name + ", whose conversion was cut");
    current_ = std::move(r);
    return;
  }
}

void ResumedConversions::finished() {
  if (!current_ || history_.converting.get()) return;
  const Recording done = *current_;
  current_.reset();
  ConversionMarks::end(folder_, done.name);
  const History::Entry* e = entry(done.id);
  if (e != nullptr && !e->text.empty()) history_.setStatus(done.id, core::T(kConvertedStatus));
  next();
}

}  // namespace quindle::app
