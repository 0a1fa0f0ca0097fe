// The key that records while it is held, as the preferences store it. The hold-to-talk tap gives each
// case its physical key: "fn" is the Right Ctrl key held alone, "rightOption" the Right Alt (AltGr) key.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quindle::app {

enum class HoldKey { fn, rightOption, off };

inline constexpr std::array<HoldKey, 3> allHoldKeys = {HoldKey::fn, HoldKey::rightOption, HoldKey::off};

[[nodiscard]] constexpr std::string_view rawValue(HoldKey key) {
  switch (key) {
    case HoldKey::fn:
      return "fn";
    case HoldKey::rightOption:
      return "rightOption";
    case HoldKey::off:
      return "off";
  }
  return "fn";
}

// The case with this raw value; nullopt for any other text.
[[nodiscard]] constexpr std::optional<HoldKey> holdKeyFromRaw(std::string_view raw) {
  for (HoldKey key : allHoldKeys) {
    if (rawValue(key) == raw) return key;
  }
  return std::nullopt;
}

}  // namespace quindle::app
