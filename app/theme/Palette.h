// The fourteen built-in colour themes and the one in use. `all()` is built once, thread-safely, on first
// use; `current()` may be read from any thread and is replaced as a whole by the settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/theme/Color.h"

namespace quindle::app {

struct Palette {
  std::string id;    // stable key, the value of the colour-theme setting
  std::string name;  // display name
  ColorPair accent;
  ColorPair second;
  ColorPair paper;
  ColorPair card;
  ColorPair ink;
  ColorPair muted;
  ColorPair line;
  double glow = 0;  // strength of the nebula background, 0 to 1
  // While current, the application is held in this appearance ("Glas hell" light, "Glas dunkel" dark);
  // every other palette has a light and a dark form and follows the desktop.
  std::optional<Appearance> held;

  bool operator==(const Palette&) const = default;

  // The appearance the application runs in while this palette is current.
  [[nodiscard]] Appearance appearance(Appearance system) const { return held.value_or(system); }

  // The fourteen palettes, "glasviolett" first.
  [[nodiscard]] static const std::vector<Palette>& all();
  // The palette with exactly this id; the first palette when none has it.
  [[nodiscard]] static const Palette& find(std::string_view id);
  [[nodiscard]] static Palette current();
  static void setCurrent(const Palette& palette);
};

}  // namespace quindle::app
