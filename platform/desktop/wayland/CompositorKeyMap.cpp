#include "platform/desktop/wayland/CompositorKeyMap.h"

#include <charconv>

#include "platform/desktop/x11/KeyTable.h"

namespace quindle::platform::desktop::wayland {

namespace {
constexpr std::string_view kKeyPrefix = "key-";
}  // namespace

std::vector<CompositorBinding> holdKeyBindings(HoldKeyPlace place) {
  std::vector<std::string> keys;
  switch (place) {
    case HoldKeyPlace::rightCtrl:
      keys = {"Control_R"};
      break;
    case HoldKeyPlace::rightAlt:
      // AltGr where the layout has one, Alt_R where it has none.
      keys = {"Alt_R", "ISO_Level3_Shift"};
      break;
    case HoldKeyPlace::none:
      break;
  }
  std::vector<CompositorBinding> out;
  for (const auto& k : keys) {
    out.push_back({k, false, kHoldPress, false});
    out.push_back({k, true, kHoldRelease, false});
  }
  return out;
}

std::vector<CompositorBinding> hotKeyBindings(const Keymap& layout) {
  std::vector<CompositorBinding> out;
  for (const std::uint32_t place : {60u, 61u, 59u}) {
    const std::string keysym = layout.keysymNameAt(place);
    if (!keysym.empty()) out.push_back({"Ctrl+Alt+" + keysym, false, kHotKey, false});
  }
  return out;
}

namespace {

// The modifiers the hold key sets, as sway names them: Right Alt is Mod1, or Mod5 where it is AltGr.
std::vector<std::string> holdModifiers(HoldKeyPlace place) {
  switch (place) {
    case HoldKeyPlace::rightCtrl:
      return {"Ctrl+"};
    case HoldKeyPlace::rightAlt:
      return {"Mod1+", "Mod5+"};
    case HoldKeyPlace::none:
      break;
  }
  return {};
}

// The keysym of a key that counts only with the hold key; empty for another code.
std::string chordKey(int code) {
  switch (code) {
    case 9:
      return "v";
    case 2:
      return "d";
    case 36:
      return "Return";
    case 76:
      return "KP_Enter";
    default:
      return {};
  }
}

bool isPickerKey(int code) {
  return code == 51 || code == 123 || (code >= 18 && code <= 29) || (code >= 82 && code <= 92);
}

}  // namespace

std::vector<CompositorBinding> recordingKeyBindings(int code, HoldKeyPlace place, bool holdDown) {
  const std::string action = std::string(kKeyPrefix) + std::to_string(code);
  std::vector<CompositorBinding> out;
  const auto alone = [&](const std::string& key, bool byCode) {
    out.push_back({key, false, action, byCode});
    if (!holdDown) return;
    for (const auto& modifier : holdModifiers(place)) out.push_back({modifier + key, false, action, byCode});
  };
  if (code == 53) {
    alone("Escape", false);
  } else if (const std::string key = chordKey(code); !key.empty()) {
    if (holdDown) {
      for (const auto& modifier : holdModifiers(place)) out.push_back({modifier + key, false, action, false});
    }
  } else if (isPickerKey(code)) {
    // Digits by their place: the number row gives other signs than digits on some layouts (AZERTY), and the
    // keypad's keysyms change with NumLock.
    if (const auto position = x11::positionOfKeyCode(code)) alone(std::to_string(*position), true);
  }
  return out;
}

std::optional<int> keyCodeOf(const std::string& action) {
  if (!action.starts_with(kKeyPrefix)) return std::nullopt;
  int code = 0;
  const char* first = action.data() + kKeyPrefix.size();
  const char* last = action.data() + action.size();
  const auto [end, error] = std::from_chars(first, last, code);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return code;
}

}  // namespace quindle::platform::desktop::wayland
