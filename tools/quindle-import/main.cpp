// quindle-import CHECKPOINT_DIR MODEL_DIR: writes the compiled-model folders for a Whisper checkpoint.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/ml/whisper/CheckpointImporter.h"

namespace {

constexpr const char* kUsage =
    "usage: quindle-import CHECKPOINT_DIR MODEL_DIR\n"
    "\n"
    "Writes MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, TextDecoder.mlmodelc and\n"
    "TextDecoderContextPrefill.mlmodelc into MODEL_DIR for the Whisper checkpoint in CHECKPOINT_DIR\n"
    "(config.json, generation_config.json, model.safetensors). The descriptions point at the\n"
    "checkpoint's model.safetensors; the weights are not copied. Tokenizer files are copied.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    quindle::platform::ml::whisper::importCheckpoint(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quindle-import: %s\n", e.what());
    return 1;
  }
  return 0;
}
