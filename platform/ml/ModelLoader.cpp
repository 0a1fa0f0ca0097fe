#include <filesystem>

#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

namespace quindle::platform::ml {

namespace {

using Factory = std::shared_ptr<Model> (*)(ModelDescription, const ModelConfiguration&);

struct Architecture {
  const char* name;
  Factory make;
};

// Every architecture the runtime can run, by the id a description names.
constexpr Architecture kArchitectures[] = {
    {"whisper-mel", whisper::makeMelModel},
    {"whisper-encoder", whisper::makeEncoderModel},
    {"whisper-decoder", whisper::makeDecoderModel},
    {"whisper-prefill", whisper::makePrefillModel},
};

}  // namespace

std::shared_ptr<Model> loadModel(const std::filesystem::path& folder, const ModelConfiguration& configuration) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    throw ModelError("compiled model " + folder.string() + " is not a folder");
  ModelDescription description = ModelDescription::readFolder(folder);
  for (const auto& a : kArchitectures) {
    if (description.architecture != a.name) continue;
    try {
      return a.make(std::move(description), configuration);
    } catch (const ModelError& e) {
      // The architecture's errors name the parameter, feature or tensor; say which model it was.
      throw ModelError("compiled model " + folder.string() + ": " + e.what());
    }
  }
  throw ModelError("model description " + (folder / kDescriptionFileName).string() + ": unknown architecture '" +
                   description.architecture + "'");
}

}  // namespace quindle::platform::ml
