#include "platform/desktop/wayland/CompositorKeyMap.h"

#include <charconv>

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

std::optional<CompositorBinding> recordingKeyBinding(int code, HoldKeyPlace place) {
  const std::string action = std::string(kKeyPrefix) + std::to_string(code);
  if (code == 53) return CompositorBinding{"Escape", false, action, false};
  std::string key;
  switch (code) {
    case 9:
      key = "v";
      break;
    case 2:
      key = "d";
      break;
    case 36:
      key = "Return";
      break;
    case 76:
      key = "KP_Enter";
      break;
    default:
      return std::nullopt;
  }
  // With the hold key held, as the hold-key logic takes them.
  switch (place) {
    case HoldKeyPlace::rightCtrl:
      return CompositorBinding{"Ctrl+" + key, false, action, false};
    case HoldKeyPlace::rightAlt:
      return CompositorBinding{"Mod1+" + key, false, action, false};
    case HoldKeyPlace::none:
      break;
  }
  return std::nullopt;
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
