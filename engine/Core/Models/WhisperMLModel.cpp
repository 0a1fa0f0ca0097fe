#include "engine/Core/Models/WhisperMLModel.h"

namespace quindle::engine {

void WhisperMLModel::loadModel(const std::filesystem::path& url, MLComputeUnits computeUnits, bool prewarmMode) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  auto loaded = platform::ml::loadModel(url, configuration);
  if (prewarmMode) {
    model.reset();
  } else {
    model = std::move(loaded);
  }
}

void WhisperMLModel::unloadModel() { model.reset(); }

}  // namespace quindle::engine
