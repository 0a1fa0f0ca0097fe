// What the launch makes for the controller, kept for the life of the application: the transcriber, the
// recorder, the clipboard, the wait estimate and the dictation state, then the file jobs on the same
// transcriber. Main thread.
#pragma once

#include <memory>

#include "app/audio/AudioRecorder.h"
#include "app/base/Scheduler.h"
#include "app/controller/DictationModel.h"
#include "app/delivery/QtClipboard.h"
#include "app/files/FileJobModel.h"
#include "app/model/AppState.h"
#include "app/model/WaitEstimate.h"
#include "core/FileTranscriber.h"
#include "core/SonarelTranscriber.h"

namespace quindle::app {

struct LaunchServices {
  std::unique_ptr<core::SonarelTranscriber> transcriber;
  std::unique_ptr<core::FileTranscriber> fileRunner;  // files and meetings, on the same transcriber
  std::unique_ptr<AudioRecorder> recorder;
  std::unique_ptr<QtClipboard> clipboard;
  std::unique_ptr<DefaultsWaitRateStore> rates;
  std::unique_ptr<WaitEstimate> wait;
  std::unique_ptr<AppState> state;
  FileJobModel* fileJob = nullptr;  // owned by the controller

  // The controller's factories, in this order.
  [[nodiscard]] std::unique_ptr<DictationModel> makeModel(Scheduler& scheduler);
  [[nodiscard]] std::unique_ptr<FileJobModel> makeFileJob(Scheduler& scheduler);
  // Seconds of conversion per second of recording, before the model exists too.
  [[nodiscard]] double waitRate() const;
};

}  // namespace quindle::app
