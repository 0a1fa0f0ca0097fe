// Builds the mel front end from arbitrary description text: anything but a description it can compute
// must end in a ModelError, never a crash; one it accepts must describe exactly its fixed shapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/MelSpectrogram.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ml = quindle::platform::ml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto model = ml::whisper::makeMelModel(ml::ModelDescription::parse(text, "fuzz", "/"), {});
    const auto* out = model->modelDescription().output(ml::whisper::kMelOutputName);
    if (out == nullptr || out->shape.size() != 4 || out->shape[3] != ml::whisper::kMelFrames) std::abort();
  } catch (const ml::ModelError&) {
  }
  return 0;
}
