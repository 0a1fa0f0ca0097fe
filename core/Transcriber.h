// The contract through which the application drives transcription (implemented by the dictation
// transcriber). Every member except isModelAvailable() may take long: call them from a worker thread,
// never from the interface thread. Failures are thrown as exceptions (TranscriberError when no model
// is present; what() is a text for the user).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ModelDownloadProgress.h"

namespace quindle::core {

class Transcriber {
 public:
  virtual ~Transcriber() = default;

  // True when a compiled model of the transcriber's variant is present in one of the model folders
  // (ModelPaths::availableBase finds one), so that prepare() needs no download.
  [[nodiscard]] virtual bool isModelAvailable() const = 0;

  // Fetches the model into the application's model base folder, calling progress with how far it is
  // (the fraction done, the model's size and what of it was there already) from any thread.
  virtual void downloadModel(const std::function<void(const ModelDownloadProgress&)>& progress) = 0;

  // Fetches the model again even where its files are present (they do not load), into a folder of its own
  // that takes the old one's place only once it is whole. A transcriber that cannot tell the two downloads
  // apart downloads as downloadModel() does.
  virtual void downloadModelAgain(const std::function<void(const ModelDownloadProgress&)>& progress) {
    downloadModel(progress);
  }

  // Loads the engine so that the next transcription starts at once; throws
  // TranscriberError(modelMissing) when no model is present.
  virtual void prepare() = 0;

  // The finished text of a recording of 16 kHz mono samples; without a language the transcriber
  // chooses it.
  [[nodiscard]] virtual std::string transcribe(const std::vector<float>& samples,
                                               const std::optional<std::string>& language) = 0;

 protected:
  Transcriber() = default;
  Transcriber(const Transcriber&) = default;
  Transcriber& operator=(const Transcriber&) = default;
};

}  // namespace quindle::core
