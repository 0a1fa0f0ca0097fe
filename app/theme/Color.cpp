#include "app/theme/Color.h"

#include <cmath>
#include <utility>

namespace quindle::app {

Rgba Rgba::fromWord(std::uint32_t word, double alpha) {
  return {static_cast<double>((word >> 16) & 0xFF) / 255.0, static_cast<double>((word >> 8) & 0xFF) / 255.0,
          static_cast<double>(word & 0xFF) / 255.0, alpha};
}

std::uint32_t mix(std::uint32_t a, std::uint32_t b, double t) {
  std::uint32_t out = 0;
  for (const int shift : {16, 8, 0}) {
    const auto ca = static_cast<double>((a >> shift) & 0xFF);
    const auto cb = static_cast<double>((b >> shift) & 0xFF);
    const double c = std::round((1 - t) * ca + t * cb);
    const double channel = !(c > 0) ? 0.0 : (c > 255 ? 255.0 : c);
    out |= static_cast<std::uint32_t>(channel) << shift;
  }
  return out;
}

DynamicColor::DynamicColor(Provider provider) : provider_(std::move(provider)) {}

DynamicColor DynamicColor::fixed(std::uint32_t light, std::uint32_t dark) {
  return DynamicColor([light, dark](Appearance appearance) { return appearance == Appearance::dark ? dark : light; });
}

std::uint32_t DynamicColor::word(Appearance appearance) const { return provider_(appearance); }

Rgba DynamicColor::resolve(Appearance appearance) const { return Rgba::fromWord(word(appearance)); }

}  // namespace quindle::app
