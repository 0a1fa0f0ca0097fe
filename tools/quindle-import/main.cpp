// quindle-import CHECKPOINT_DIR MODEL_DIR: writes the compiled-model folders for a Whisper checkpoint.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/ml/whisper/CheckpointImporter.h"

namespace {

constexpr const char* kUsage =
    "usage: quindle-import [--weights float16|int8] CHECKPOINT_DIR MODEL_DIR\n"
    "\n"
    "Writes MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, TextDecoder.mlmodelc and\n"
    "TextDecoderContextPrefill.mlmodelc into MODEL_DIR for the Whisper checkpoint in CHECKPOINT_DIR\n"
    "(config.json, generation_config.json, model.safetensors). The descriptions point at the\n"
    "checkpoint's model.safetensors; the weights are not copied. Tokenizer files are copied.\n"
    "--weights int8 makes the encoder and decoder hold 8-bit weights (one scale per output\n"
    "channel, quantized at load) instead of the checkpoint's 16 bits: about half the memory.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string form = "float16";
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--weights" && i + 1 < argc) {
      form = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quindle-import: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    quindle::platform::ml::whisper::importCheckpoint(paths[0], paths[1], form);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quindle-import: %s\n", e.what());
    return 1;
  }
  return 0;
}
