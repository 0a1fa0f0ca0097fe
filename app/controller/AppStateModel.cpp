/*
 * Joins the controller's port to the model by passing AppState's callbacks on to those the
 * controller sets. The handlers are looked up at each call, so they may be set or replaced after
 * construction.
 */
#include "app/controller/AppStateModel.h"

#include "core/SonarelTranscriber.h"

namespace quindle::app {

AppStateModel::AppStateModel(AppState& state, History& history, core::SonarelTranscriber& transcriber)
    : state_(state), history_(history), transcriber_(transcriber) {
  state_.onPhaseChange = [this](const Phase& phase) {
    if (onPhaseChange) onPhaseChange(phase);
  };
  state_.onTick = [this](double elapsed) {
    if (onTick) onTick(elapsed);
  };
  state_.onQueuedResult = [this](const std::string& text, const std::optional<Uuid>& entry) {
    if (onQueuedResult) onQueuedResult(text, entry);
  };
}

// AppState lives on after this object, and its callbacks hold `this`; they are cleared so that
// none reaches a destroyed object.
AppStateModel::~AppStateModel() {
  state_.onPhaseChange = nullptr;
  state_.onTick = nullptr;
  state_.onQueuedResult = nullptr;
}

std::optional<std::string> AppStateModel::entryStatus(const Uuid& entry) const {
  for (const History::Entry& e : history_.entries.get()) {
    if (e.id == entry) return e.status;
  }
  // No entry with this id in the history, which differs from an entry whose status is empty.
  return std::nullopt;
}

void AppStateModel::setStatus(const std::optional<Uuid>& entry, const std::string& status) {
  history_.setStatus(entry, status);
}

void AppStateModel::setLanguages(const std::vector<std::string>& spoken, const std::string& main) {
  transcriber_.setLanguages(spoken, main);
}

}  // namespace quindle::app
