// The application's dictation model behind the controller's port: AppState over its transcriber, with the
// history it writes and the transcriber it passes the languages to. Main thread only.
#pragma once

#include <memory>

#include "app/controller/DictationModel.h"
#include "app/model/AppState.h"

namespace quindle::core {
// A declaration is enough for the reference kept here; the source file includes the full type for
// the call.
class SonarelTranscriber;
}

namespace quindle::app {

// Keeps no copy of the model's state: each query reads AppState, or the history for entryStatus(),
// at the moment of the call, so the answers follow changes made elsewhere.
class AppStateModel final : public DictationModel {
 public:
  // `state` calls back through this object; both must outlive it, and `state` outlives nothing it calls.
  AppStateModel(AppState& state, History& history, core::SonarelTranscriber& transcriber);
  ~AppStateModel() override;

  [[nodiscard]] const Phase& phase() const override { return state_.phase(); }
  [[nodiscard]] bool modelReady() const override { return state_.modelReady.get(); }
  [[nodiscard]] double lastRecordingSeconds() const override { return state_.lastRecordingSeconds.get(); }
  [[nodiscard]] int queuedCount() const override { return state_.queuedCount.get(); }
  [[nodiscard]] std::optional<Uuid> lastEntryID() const override { return state_.lastEntryID(); }
  [[nodiscard]] double elapsed() const override { return state_.elapsed.get(); }
  [[nodiscard]] std::optional<std::string> lastResult() const override { return state_.lastResult.get(); }
  [[nodiscard]] bool hasLastSamples() const override { return state_.hasLastSamples(); }
  [[nodiscard]] std::optional<std::string> storageProblem() const override { return state_.storageProblem(); }
  // A recorded failure counts only while the model is not ready. Once modelReady is true this
  // gives false, even if modelFailure() still holds a value.
  [[nodiscard]] bool modelFailed() const override {
    return state_.modelFailure().has_value() && !state_.modelReady.get();
  }

  [[nodiscard]] std::optional<std::string> entryStatus(const Uuid& entry) const override;

  // These commands go to AppState unchecked; whether one fits the present phase is not decided
  // here.
  void bootstrap() override { state_.bootstrap(); }
  void startRecording() override { state_.startRecording(); }
  void stopAndTranscribe() override { state_.stopAndTranscribe(); }
  void recordNextWhileConverting() override { state_.recordNextWhileConverting(); }
  void cancelRecording(bool keepInHistory) override { state_.cancelRecording(keepInHistory); }
  void cancelTranscription() override { state_.cancelTranscription(); }
  void prependToLastResult(const std::string& held) override { state_.prependToLastResult(held); }
  void copyResult() override { state_.copyResult(); }
  void retryLastTranscription() override { state_.retryLastTranscription(); }
  void reset() override { state_.reset(); }
  // This and setLanguages() bypass AppState: the status goes straight to the history, the
  // languages straight to the transcriber.
  void setStatus(const std::optional<Uuid>& entry, const std::string& status) override;
  void setLanguages(const std::vector<std::string>& spoken, const std::string& main) override;

 private:
  // Borrowed, not owned. The destructor still writes to `state_`, so AppState has to be alive when
  // this object goes.
  AppState& state_;
  History& history_;
  core::SonarelTranscriber& transcriber_;
};

}  // namespace quindle::app
