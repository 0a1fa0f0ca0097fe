#include "tools/quindle-transcribe/ModelFolder.h"

#include <system_error>
#include <vector>

namespace quindle::transcribe {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool hasCompiledModel(const fs::path& folder, const std::string& name) {
  return present(folder / (name + ".mlmodelc")) || present(folder / (name + ".mlpackage"));
}

}  // namespace

ModelFolder examineModelFolder(const fs::path& folder) {
  ModelFolder result;
  const std::string named = "'" + folder.string() + "'";
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    result.problem = "the model folder " + named + " does not exist";
    return result;
  }
  if (!fs::is_directory(folder, ec)) {
    result.problem = named + " is not a folder; MODEL_DIR is a model folder or a checkpoint folder";
    return result;
  }
  result.hasTokenizer = present(folder / "tokenizer.json");
  const bool checkpoint = present(folder / "config.json") || present(folder / "model.safetensors");
  const std::vector<std::string> models = {"MelSpectrogram", "AudioEncoder", "TextDecoder"};
  bool compiled = false;
  for (const auto& m : models) compiled = compiled || hasCompiledModel(folder, m);

  if (compiled) {
    result.kind = ModelFolder::Kind::compiled;
    for (const auto& m : models) {
      if (!hasCompiledModel(folder, m)) {
        result.problem = "the model folder " + named + " has no " + m + ".mlmodelc";
        return result;
      }
    }
    return result;
  }
  if (checkpoint) {
    result.kind = ModelFolder::Kind::checkpoint;
    for (const char* file : {"config.json", "model.safetensors"}) {
      if (!present(folder / file)) {
        result.problem = "the checkpoint folder " + named + " has no " + file;
        return result;
      }
    }
    return result;
  }
  result.problem = named +
                   " holds neither a compiled model (MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, "
                   "TextDecoder.mlmodelc) nor a checkpoint (config.json, model.safetensors, tokenizer.json)";
  return result;
}

}  // namespace quindle::transcribe
