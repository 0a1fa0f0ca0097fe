// Arbitrary text as a compiled model's description, then as the parameters of each Whisper network:
// every outcome is a description or a ModelError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ml/ModelDescription.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/WhisperParameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle::platform::ml;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto d = ModelDescription::parse(text, "fuzz/coremldata.bin", "/models/fuzz.mlmodelc");
    const auto again = ModelDescription::parse(d.serialize("/models/fuzz.mlmodelc"), "again", "/models/fuzz.mlmodelc");
    if (again.inputs.size() != d.inputs.size() || again.outputs.size() != d.outputs.size()) __builtin_trap();
    for (const char* architecture : {"whisper-encoder", "whisper-decoder", "whisper-prefill"}) {
      try {
        const auto p = whisper::WhisperParameters::parse(d.parametersJson, architecture);
        whisper::checkFeatures(d, whisper::decoderInputs(p), whisper::decoderOutputs(p));
      } catch (const ModelError&) {
      }
    }
  } catch (const ModelError&) {
  }
  return 0;
}
