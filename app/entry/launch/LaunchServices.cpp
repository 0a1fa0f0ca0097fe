/*
 * Builds the dictation and file-job objects in dependency order and keeps them in the struct,
 * handing the controller models that work on them. The file jobs share the transcriber, so
 * makeModel has to run before makeFileJob.
 */
#include "app/entry/launch/LaunchServices.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/controller/AppStateModel.h"
#include "app/entry/launch/StartEnvironment.h"
#include "app/model/History.h"
#include "core/Constants.h"

namespace quindle::app {

std::unique_ptr<DictationModel> LaunchServices::makeModel(Scheduler& scheduler) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // An unreadable link passes nullopt as the path instead of failing the launch.
  transcriber = std::make_unique<core::SonarelTranscriber>(
      std::string(core::Constants::modelName), core::SonarelTranscriber::defaultCompute(),
      error ? std::nullopt : std::optional<std::filesystem::path>(self));
  // PULSE_SOURCE names the input to record from, as for every PulseAudio client; else the default.
  AudioRecorder::Input input;
  // Without the variable, input keeps its default source.
  if (const char* source = environmentValue("PULSE_SOURCE")) input.source = source;
  recorder = std::make_unique<AudioRecorder>(input);
  clipboard = std::make_unique<QtClipboard>();
  rates = std::make_unique<DefaultsWaitRateStore>();
  wait = std::make_unique<WaitEstimate>(*rates);
  // AppState is built last because its services take the four objects above by reference.
  state = std::make_unique<AppState>(AppState::standardServices(scheduler, *transcriber, *recorder, *clipboard, *wait));
  return std::make_unique<AppStateModel>(*state, History::shared(), *transcriber);
}

std::unique_ptr<FileJobModel> LaunchServices::makeFileJob(Scheduler& scheduler) {
  fileRunner = std::make_unique<core::FileTranscriber>(*transcriber);
  auto job =
      std::make_unique<FileJobModel>(FileJobModel::standardServices(scheduler, FileJobModel::Runner::of(*fileRunner)));
  // The raw pointer is kept before ownership goes to the caller; it dangles once the controller
  // drops the job.
  fileJob = job.get();
  return job;
}

// Falls back to the initial rate while wait is null, that is until makeModel has run.
double LaunchServices::waitRate() const { return wait ? wait->rate() : WaitEstimate::kInitialRate; }

}  // namespace quindle::app
