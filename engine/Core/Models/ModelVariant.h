#pragma once
// The Whisper model sizes the engine knows, in declaration order.
#include <array>
#include <string>

namespace quindle::engine {

enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };

/// The size name used inside model and tokenizer names: "tiny", "tiny.en", …, "large-v3".
[[nodiscard]] std::string description(ModelVariant variant);
/// False only for the four English-only sizes.
[[nodiscard]] bool isMultilingual(ModelVariant variant);

struct ModelVariants {
  static constexpr std::array<ModelVariant, 11> allCases = {
      ModelVariant::tiny,  ModelVariant::tinyEn,  ModelVariant::base,   ModelVariant::baseEn,
      ModelVariant::small, ModelVariant::smallEn, ModelVariant::medium, ModelVariant::mediumEn,
      ModelVariant::large, ModelVariant::largev2, ModelVariant::largev3};
};

}  // namespace quindle::engine
