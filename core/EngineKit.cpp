#include "core/EngineKit.h"

#include <stdexcept>

namespace quindle::core {

EngineKitFactory defaultEngineKitFactory() {
  return [](const EngineKitConfig& config) -> std::unique_ptr<EngineKit> {
    throw std::runtime_error("the speech engine cannot be built from " + config.modelFolder.string() +
                             ": this build has no speech engine");
  };
}

ModelDownload defaultModelDownload() {
  return [](const ModelDownloadRequest& request) -> std::filesystem::path {
    throw std::runtime_error("the speech model " + request.variant + " cannot be downloaded from " + request.repo +
                             ": this build has no speech engine");
  };
}

}  // namespace quindle::core
