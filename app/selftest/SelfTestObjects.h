// What the window test, the file test and the pictures run on: the application's own models made as the
// launch makes them (a transcriber of the application's model variant with the engine in this process,
// the recorder, the clipboard, the dictation model and the file-job model on one transcriber), and what the
// main and settings views need beside them. Nothing is started: the model is neither downloaded nor loaded
// until a test asks for a transcription. Main thread of a Qt application.
#pragma once

#include <memory>

#include "app/delivery/DesktopPasteAccess.h"
#include "app/windows/main/MainModels.h"
#include "app/windows/settings/SettingsServices.h"

namespace quindle::core {
class SonarelTranscriber;
class FileTranscriber;
}  // namespace quindle::core

namespace quindle::app {

class AppState;
class AudioRecorder;
class DefaultsWaitRateStore;
class FileJobModel;
class QtClipboard;
class Scheduler;
class WaitEstimate;

class SelfTestObjects {
 public:
  explicit SelfTestObjects(Scheduler& scheduler);
  ~SelfTestObjects();
  SelfTestObjects(const SelfTestObjects&) = delete;
  SelfTestObjects& operator=(const SelfTestObjects&) = delete;

  [[nodiscard]] AppState& state() const { return *state_; }
  [[nodiscard]] FileJobModel& job() const { return *job_; }
  [[nodiscard]] const SettingsServices& settingsServices() const { return settingsServices_; }
  // The main view's models: no tour, files handed to nobody.
  [[nodiscard]] const MainModels& mainModels() const { return mainModels_; }

 private:
  std::unique_ptr<core::SonarelTranscriber> transcriber_;
  std::unique_ptr<core::FileTranscriber> fileRunner_;
  std::unique_ptr<AudioRecorder> recorder_;
  std::unique_ptr<QtClipboard> clipboard_;
  std::unique_ptr<DefaultsWaitRateStore> rates_;
  std::unique_ptr<WaitEstimate> wait_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<FileJobModel> job_;
  DesktopPasteAccess pasteAccess_;
  SettingsServices settingsServices_;
  MainModels mainModels_;
};

}  // namespace quindle::app
