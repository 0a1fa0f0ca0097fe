// quindle-import CHECKPOINT_DIR MODEL_DIR: writes the compiled-model folders for a Whisper checkpoint.
// quindle-import --diarizer COMMUNITY1_DIR [MODELS_DIR]: imports the diarizer's community-1 checkpoint.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "models/Download/CheckpointImport.h"
#include "models/Download/ModelCache.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace {

constexpr const char* kUsage =
    "usage: quindle-import [--weights float16|int8] CHECKPOINT_DIR MODEL_DIR\n"
    "       quindle-import --weights int8 --block N CHECKPOINT_DIR MODEL_DIR\n"
    "       quindle-import --diarizer COMMUNITY1_DIR [MODELS_DIR]\n"
    "\n"
    "Writes MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, TextDecoder.mlmodelc and\n"
    "TextDecoderContextPrefill.mlmodelc into MODEL_DIR for the Whisper checkpoint in CHECKPOINT_DIR\n"
    "(config.json, generation_config.json, model.safetensors). The descriptions point at the\n"
    "checkpoint's model.safetensors; the weights are not copied. Tokenizer files are copied.\n"
    "--weights names the form the encoder and decoder hold their weights in: int8 (the default, as\n"
    "the application imports a download) holds 8-bit weights quantized at load, about half the\n"
    "memory of float16, the checkpoint's own 16 bits. --block N gives each run of N columns of an\n"
    "output channel its own scale (a multiple of 16, default 64; 0: one scale per channel).\n"
    "\n"
    "--diarizer imports the speaker diarization checkpoint pyannote/speaker-diarization-community-1\n"
    "(config.yaml, segmentation/, embedding/, plda/ as fetched from the hub) into MODELS_DIR/speaker-diarization,\n"
    "where the application finds it without downloading it again. MODELS_DIR defaults to the application's\n"
    "models folder.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--diarizer") {
    if (argc < 3 || argc > 4) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::filesystem::path models = argc == 4
                                             ? std::filesystem::path(argv[3])
                                             : quindle::models::MLModelConfigurationUtils::defaultModelsDirectory();
    try {
      quindle::models::ModelHub::importCheckpointFolder(quindle::models::Repo::diarizer, argv[2], models);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quindle-import: %s\n", e.what());
      return 1;
    }
    std::printf("Imported the diarizer's models into %s\n",
                (models / quindle::models::Repo::diarizer.folderName()).c_str());
    return 0;
  }
  // The application's own form: a folder imported here is one the application would have made itself.
  std::string form = quindle::platform::ml::whisper::defaultWeightForm();
  int block = quindle::platform::ml::whisper::kDefaultWeightBlock;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--weights" && i + 1 < argc) {
      form = argv[++i];
    } else if (a == "--block" && i + 1 < argc) {
      const std::string n = argv[++i];
      std::size_t used = 0;
      try {
        block = std::stoi(n, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != n.size()) {
        std::fprintf(stderr, "quindle-import: --block needs a number, not '%s'\n", n.c_str());
        return 2;
      }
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
    quindle::platform::ml::whisper::importCheckpoint(paths[0], paths[1], form, block);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quindle-import: %s\n", e.what());
    return 1;
  }
  return 0;
}
