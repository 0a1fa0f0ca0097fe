#pragma once
// What every model wrapper (mel extractor, audio encoder, text decoder, cache prefill) offers the facade:
// the loaded model, loading with compute units (optionally as a warm-up that keeps nothing), unloading.
// Not locked: the facade loads its wrappers one after another and never loads and predicts at once.
#include <filesystem>
#include <memory>

#include "engine/Core/Facade/ModelState.h"
#include "engine/Core/Models/ModelComputeOptions.h"
#include "platform/ml/Model.h"

namespace quindle::engine {

class WhisperMLModel {
 public:
  virtual ~WhisperMLModel() = default;

  /// The loaded model; empty while not loaded.
  std::shared_ptr<platform::ml::Model> model;

  /// Loads the compiled model at `url` (a folder, as `detectModelURL` finds it) on the calling thread,
  /// recording the compute units. A warm-up load (`prewarmMode`) drops the loaded model at once and
  /// leaves the wrapper unloaded, also when a model was loaded before. A failed load of either kind throws
  /// the platform's error (platform::ml::ModelError naming the folder or file) and keeps `model`.
  virtual void loadModel(const std::filesystem::path& url, MLComputeUnits computeUnits, bool prewarmMode);
  virtual void unloadModel();

  /// `loaded` when a model is present, else `unloaded`.
  [[nodiscard]] ModelState modelState() const { return model ? ModelState::loaded : ModelState::unloaded; }
};

}  // namespace quindle::engine
