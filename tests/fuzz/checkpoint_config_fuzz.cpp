// Feeds arbitrary bytes to the importer's reading of a checkpoint's "config.json" and
// "generation_config.json" (the bytes before the first NUL are config.json, the bytes after it
// generation_config.json, absent without a NUL). Every outcome is the sizes or a ModelError; sizes that
// read make the four model descriptions, whose features the networks check at load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "platform/ml/whisper/WhisperParameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::platform::ml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto nul = text.find('\0');
  std::optional<std::string> generation;
  if (nul != std::string_view::npos) generation = std::string(text.substr(nul + 1));
  whisper::WhisperParameters p;
  try {
    p = whisper::checkpointParameters(text.substr(0, nul), generation, "/checkpoint");
  } catch (const ModelError&) {
    return 0;
  }
  for (const auto& [layer, head] : p.alignmentHeads) {
    if (layer < 0 || layer >= p.decoderLayers || head < 0 || head >= p.decoderHeads) std::abort();
  }
  for (const char* architecture : {"whisper-encoder", "whisper-decoder", "whisper-prefill"}) {
    try {
      const auto again = whisper::WhisperParameters::parse(p.toJson(architecture), architecture);
      if (again.dModel != p.dModel) std::abort();
      if (std::string_view(architecture) != "whisper-encoder" && again.vocabulary != p.vocabulary) std::abort();
    } catch (const ModelError&) {
      // A size the networks refuse (heads that do not divide the width) is refused again at load.
    }
  }
  try {
    for (const auto& list : {whisper::encoderInputs(p), whisper::encoderOutputs(p), whisper::decoderInputs(p),
                             whisper::decoderOutputs(p), whisper::prefillInputs(p), whisper::prefillOutputs(p)}) {
      for (const auto& feature : list) {
        for (const int side : feature.shape) {
          if (side < 0) std::abort();
        }
      }
    }
  } catch (const ModelError&) {
  }
  return 0;
}
