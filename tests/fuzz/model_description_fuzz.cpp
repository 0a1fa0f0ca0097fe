// Arbitrary text as a compiled model's description, then as the parameters of each Whisper and diarizer
// network, and the shapes it allows: every outcome is a description or a ModelError, and no shape a
// description allows holds more elements than the limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ml/ModelDescription.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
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
    namespace dz = diarizer;
    auto attempt = [&](auto&& check) {
      try {
        check();
      } catch (const ModelError&) {
      }
    };
    attempt([&] {
      const auto p = dz::SegmentationParameters::parse(d.parametersJson);
      dz::checkFeatures("segmentation", d, {dz::batchFeature("audio", {1, 1, p.windowSamples}, p.maxBatch)},
                        {dz::batchFeature("segments", {1, p.frames(), p.classes}, p.maxBatch)});
    });
    attempt([&] { (void)dz::FbankParameters::parse(d.parametersJson).frames(); });
    attempt([&] { (void)dz::EmbeddingParameters::parse(d.parametersJson).statsDim(); });
    attempt([&] { (void)dz::PldaParameters::parse(d.parametersJson); });
    for (const auto& f : d.inputs) {
      std::vector<int> largest = f.shape;
      for (std::size_t i = 0; i < f.shapeRanges.size(); ++i) largest[i] = f.shapeRanges[i].upper;
      std::int64_t count = 1;
      for (int dim : largest) count *= dim;
      if (count > kMaxFeatureElements) __builtin_trap();
      if (!f.allowsShape(f.shape)) __builtin_trap();
      (void)f.allowedShapesText();
    }
  } catch (const ModelError&) {
  }
  return 0;
}
