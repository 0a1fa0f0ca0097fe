/*
 * Computes with packed colour words: it unpacks and blends them, measures their contrast and
 * searches for a legible shade. The search joins the other parts, testing successive blends from
 * mix with contrastRatio. DynamicColor calls its provider at each resolve and caches nothing, so a
 * changed palette shows at once.
 */
#include "app/theme/Color.h"

#include <algorithm>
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
    // Halfway from 0x000000 to 0xFFFFFF each channel is 127.5 and rounds to 128, giving 0x808080.
    const double c = std::round((1 - t) * ca + t * cb);
    // Written as a negated test so that a NaN also becomes 0; converting it to an integer would be
    // undefined.
    const double channel = !(c > 0) ? 0.0 : (c > 255 ? 255.0 : c);
    out |= static_cast<std::uint32_t>(channel) << shift;
  }
  return out;
}

namespace {

double linear(std::uint32_t word, int shift) {
  const double c = static_cast<double>((word >> shift) & 0xFF) / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(std::uint32_t word) {
  return 0.2126 * linear(word, 16) + 0.7152 * linear(word, 8) + 0.0722 * linear(word, 0);
}

}  // namespace

double contrastRatio(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::uint32_t legibleOn(std::uint32_t text, std::initializer_list<std::uint32_t> behind, double ratio,
                        std::uint32_t toward) {
  const auto enough = [&](std::uint32_t word) {
    for (const std::uint32_t b : behind) {
      if (contrastRatio(word, b) < ratio) return false;
    }
    return true;
  };
  // Moves in steps of 5 %. Step 0 returns a text that is already legible unchanged, and step 20 is
  // `toward` itself.
  for (int step = 0; step <= 20; ++step) {
    const std::uint32_t word = mix(text, toward, step / 20.0);
    if (enough(word)) return word;
  }
  return toward;
}

DynamicColor::DynamicColor(Provider provider) : provider_(std::move(provider)) {}

DynamicColor DynamicColor::fixed(std::uint32_t light, std::uint32_t dark) {
  return DynamicColor([light, dark](Appearance appearance) { return appearance == Appearance::dark ? dark : light; });
}

std::uint32_t DynamicColor::word(Appearance appearance) const { return provider_(appearance); }

Rgba DynamicColor::resolve(Appearance appearance) const { return Rgba::fromWord(word(appearance)); }

}  // namespace quindle::app
