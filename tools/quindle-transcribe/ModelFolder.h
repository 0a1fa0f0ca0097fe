// What a MODEL_DIR given to quindle-transcribe holds: a compiled model folder or a checkpoint in the
// hub layout, checked before anything is loaded so that a missing file is named at once.
#pragma once

#include <filesystem>
#include <string>

namespace quindle::transcribe {

struct ModelFolder {
  enum class Kind { compiled, checkpoint } kind = Kind::compiled;
  bool hasTokenizer = false;
  std::string problem;  // names the missing file; empty when the folder can be used
};

[[nodiscard]] ModelFolder examineModelFolder(const std::filesystem::path& folder);

}  // namespace quindle::transcribe
