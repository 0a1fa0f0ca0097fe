// quindle-generate [--preset NAME] [--seed N] OUT_DIR: writes a Whisper checkpoint with random weights.
// quindle-generate --diarizer [--preset community|tiny] [--seed N] MODELS_DIR: writes the diarizer's
// model set with random weights into its cache folder, revision marker included.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "models/Download/ModelCache.h"
#include "models/Repo.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/TokenizerGenerator.h"

namespace {

constexpr const char* kUsage =
    "usage: quindle-generate [--preset tiny|base|small|medium|large-v3|large-v3-turbo] [--seed N] OUT_DIR\n"
    "       quindle-generate --diarizer [--preset community|tiny] [--seed N] MODELS_DIR\n"
    "\n"
    "Writes a Whisper checkpoint in the hub layout (config.json, generation_config.json,\n"
    "model.safetensors in fp16) with deterministic random weights into OUT_DIR, with a byte-level\n"
    "tokenizer (tokenizer.json, tokenizer_config.json) in the vocabulary layout of the preset.\n"
    "The preset defaults to tiny, the seed to 0.\n"
    "\n"
    "With --diarizer, writes the speaker diarizer's model set into MODELS_DIR/speaker-diarization:\n"
    "Segmentation, FBank, Embedding and PldaRho (.mlmodelc), plda-parameters.json and the revision\n"
    "marker, so the folder is a complete, trusted cache. The preset defaults to community; tiny keeps\n"
    "every input and output size with narrow layers. The same seed gives the same bytes.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace quindle::platform::ml;
  std::string preset, out;
  bool diarizer = false;
  unsigned long long seed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--diarizer") {
      diarizer = true;
    } else if ((a == "--preset" || a == "--seed") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--preset") {
        preset = v;
      } else {
        char* end = nullptr;
        seed = std::strtoull(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || v[0] == '-') {
          std::fprintf(stderr, "quindle-generate: --seed needs a non-negative integer, not '%s'\n", v.c_str());
          return 2;
        }
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quindle-generate: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else if (out.empty()) {
      out = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    if (diarizer) {
      namespace models = quindle::models;
      const auto folder = std::filesystem::path(out) / models::Repo::diarizer.folderName();
      diarizer::generateDiarizerModels(diarizer::diarizerPreset(preset.empty() ? "community" : preset), seed, folder);
      quindle::platform::files::writeFileAtomically(folder / models::ModelCache::kRevisionMarker,
                                                    models::Repo::diarizer.revision());
    } else {
      const auto config = whisper::presetCheckpoint(preset.empty() ? "tiny" : preset);
      whisper::generateCheckpoint(config, seed, out);
      // With its tokenizer the checkpoint imports and transcribes without the network.
      whisper::writeByteLevelTokenizer(out, config.vocabulary);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quindle-generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
