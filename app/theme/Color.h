// Plain colour values for the views: 24-bit colour words 0x00RRGGBB, RGBA values, and dynamic colours that
// pick their light or dark word each time they are resolved. No toolkit types: the views convert them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace quindle::app {

// The appearance a colour is drawn in. `unknown` (no light or dark match) resolves as light.
enum class Appearance { light, dark, unknown };

// A light-appearance word and a dark-appearance word.
struct ColorPair {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;
  bool operator==(const ColorPair&) const = default;
};

// Channels and opacity from 0 to 1.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  [[nodiscard]] static Rgba fromWord(std::uint32_t word, double alpha = 1);
  bool operator==(const Rgba&) const = default;
};

// Blend of two colour words per channel; `t` is the weight of `b`, from 0 (a) to 1 (b). Channels round
// half away from zero; a weight outside 0…1 is clamped per channel to 0…255 rather than spilling over.
[[nodiscard]] std::uint32_t mix(std::uint32_t a, std::uint32_t b, double t);

// The WCAG contrast ratio of two colour words (1 to 21), from their relative luminance.
[[nodiscard]] double contrastRatio(std::uint32_t a, std::uint32_t b);

// `text` moved towards `toward` in small steps until it reaches `ratio` against every word of `behind`
// (or is `toward` itself): a palette's secondary text stays its own hue where it can and turns legible.
[[nodiscard]] std::uint32_t legibleOn(std::uint32_t text, std::initializer_list<std::uint32_t> behind, double ratio,
                                      std::uint32_t toward);

// A colour whose word is chosen when it is resolved, so that a palette or appearance change shows on the
// next redraw without rebuilding the view that holds it.
class DynamicColor {
 public:
  using Provider = std::function<std::uint32_t(Appearance)>;

  explicit DynamicColor(Provider provider);
  // A fixed pair: the dark word when dark, else the light word.
  [[nodiscard]] static DynamicColor fixed(std::uint32_t light, std::uint32_t dark);

  [[nodiscard]] std::uint32_t word(Appearance appearance) const;
  [[nodiscard]] Rgba resolve(Appearance appearance) const;

 private:
  Provider provider_;
};

}  // namespace quindle::app
