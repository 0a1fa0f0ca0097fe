// The dictation model as the dictation controller drives it: the phase and the few values the controller
// reads, the commands it gives, the history notes it writes and the callbacks through which the model
// reports. AppStateModel puts the application's AppState behind it; tests give a scripted model.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppStatePhase.h"
#include "platform/foundation/uuid/Uuid.h"

namespace quindle::app {

class DictationModel {
 public:
  using Phase = AppStatePhase;
  using Uuid = platform::uuid::Uuid;

  virtual ~DictationModel() = default;

  [[nodiscard]] virtual const Phase& phase() const = 0;
  [[nodiscard]] virtual bool modelReady() const = 0;
  [[nodiscard]] virtual double lastRecordingSeconds() const = 0;
  [[nodiscard]] virtual int queuedCount() const = 0;
  [[nodiscard]] virtual std::optional<Uuid> lastEntryID() const = 0;
  // Seconds recorded so far in the running recording.
  [[nodiscard]] virtual double elapsed() const = 0;
  // The last recognised text, which is also on the clipboard.
  [[nodiscard]] virtual std::optional<std::string> lastResult() const = 0;
  // The last dictation's samples are kept for another attempt.
  [[nodiscard]] virtual bool hasLastSamples() const = 0;
  // What of the last dictation could not be put on disk (its recording, the history), as the field says it.
  [[nodiscard]] virtual std::optional<std::string> storageProblem() const = 0;
  // The model's files are there but do not load: a recording asked for is refused.
  [[nodiscard]] virtual bool modelFailed() const { return false; }
  // What the history entry `entry` says of its dictation ("nichts erkannt", "Umwandlung fehlgeschlagen", a
  // delivery note); nullopt for an entry that is not there or says nothing.
  [[nodiscard]] virtual std::optional<std::string> entryStatus(const Uuid& entry) const = 0;

  virtual void bootstrap() = 0;
  virtual void startRecording() = 0;
  virtual void stopAndTranscribe() = 0;
  virtual void recordNextWhileConverting() = 0;
  virtual void cancelRecording(bool keepInHistory) = 0;
  virtual void cancelTranscription() = 0;
  virtual void prependToLastResult(const std::string& held) = 0;
  // Puts the last result on the clipboard again.
  virtual void copyResult() = 0;
  // Converts the kept samples of the last dictation again.
  virtual void retryLastTranscription() = 0;
  virtual void reset() = 0;
  // The delivery note of a history entry; an absent or unknown id changes nothing.
  virtual void setStatus(const std::optional<Uuid>& entry, const std::string& status) = 0;
  // The transcriber's languages: the spoken ones (empty: all) and the main one.
  virtual void setLanguages(const std::vector<std::string>& spoken, const std::string& main) = 0;

  // Called after every assignment of the phase, an unchanged one too.
  std::function<void(const Phase&)> onPhaseChange;
  // Every meter tick while recording, with the seconds recorded.
  std::function<void(double)> onTick;
  // A background dictation ended: its text (empty when nothing came of it) and its history entry.
  std::function<void(const std::string&, const std::optional<Uuid>&)> onQueuedResult;

 protected:
  DictationModel() = default;
  DictationModel(const DictationModel&) = default;
  DictationModel& operator=(const DictationModel&) = default;
};

}  // namespace quindle::app
