#include "platform/desktop/wayland/HyprlandKeyBindings.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/desktop/wayland/HyprlandSocket.h"
#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::wayland {

namespace {

// The modifiers of a normalised combination and its key.
std::pair<std::vector<std::string>, std::string> split(const std::string& keys) {
  const std::string normal = normalisedKeys(keys);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t plus = normal.find('+', 1); plus != std::string::npos; plus = normal.find('+', start + 1)) {
    parts.push_back(normal.substr(start, plus - start));
    start = plus + 1;
  }
  std::string key = normal.substr(start);
  return {parts, key};
}

// The key as the user wrote it (Hyprland compares key names without regard to case).
std::string keyPart(const std::string& keys) {
  const auto plus = keys.rfind('+');
  return plus == std::string::npos || plus + 1 == keys.size() ? keys : keys.substr(plus + 1);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

HyprlandKeyBindings::~HyprlandKeyBindings() { removeAll(); }

std::string HyprlandKeyBindings::hyprlandKeys(const CompositorBinding& binding) {
  const std::string keys = hyprlandKeys(binding.keys);
  if (!binding.byCode) return keys;
  const auto comma = keys.rfind(',');
  return keys.substr(0, comma + 1) + "code:" + keys.substr(comma + 1);
}

std::string HyprlandKeyBindings::hyprlandKeys(const std::string& keys) {
  const auto [modifiers, key] = split(keys);
  std::string mods;
  for (const auto& m : modifiers)
    mods += (mods.empty() ? "" : " ") + std::string(m == "ctrl"    ? "CTRL"
                                                    : m == "alt"   ? "ALT"
                                                    : m == "shift" ? "SHIFT"
                                                    : m == "super" ? "SUPER"
                                                    : m == "mod2"  ? "MOD2"
                                                    : m == "mod3"  ? "MOD3"
                                                                   : "MOD5");
  return mods + "," + keyPart(keys);
}

unsigned HyprlandKeyBindings::modifierMask(const std::string& keys) {
  unsigned mask = 0;
  for (const auto& m : split(keys).first) {
    mask |= m == "shift"   ? 1u
            : m == "ctrl"  ? 4u
            : m == "alt"   ? 8u
            : m == "mod2"  ? 16u
            : m == "mod3"  ? 32u
            : m == "super" ? 64u
                           : 128u;
  }
  return mask;
}

std::optional<std::string> HyprlandKeyBindings::request(const std::string& text, std::string& why) const {
  return hyprlandRequest(socket_, text, replyLimit, why);
}

std::vector<BindingRefusal> HyprlandKeyBindings::add(const std::vector<CompositorBinding>& bindings) {
  std::vector<BindingRefusal> refused;
  std::string why;
  const auto listing = request("j/binds", why);
  if (!listing) {
    for (const auto& b : bindings) refused.push_back({b.keys, why});
    return refused;
  }
  const auto binds = nlohmann::json::parse(*listing, nullptr, false);
  auto takenByUser = [&](const CompositorBinding& b) {
    if (!binds.is_array()) return false;
    for (const auto& entry : binds) {
      if (!entry.is_object()) continue;
      if (entry.value("modmask", 0u) == modifierMask(b.keys) &&
          lower(entry.value("key", std::string())) == lower(keyPart(b.keys)) &&
          entry.value("release", false) == b.release && entry.value("arg", std::string()) != commandFor_(b.action)) {
        return true;
      }
    }
    return false;
  };
  for (const auto& b : bindings) {
    if (std::find(added_.begin(), added_.end(), b) != added_.end()) continue;
    if (takenByUser(b)) {
      refused.push_back({b.keys, "your Hyprland configuration binds " + b.keys + " already; it keeps your binding"});
      continue;
    }
    const auto reply = request(
        std::string("keyword ") + (b.release ? "bindr " : "bind ") + hyprlandKeys(b) + ",exec," + commandFor_(b.action),
        why);
    if (!reply) {
      refused.push_back({b.keys, why});
      continue;
    }
    if (*reply != "ok") {
      refused.push_back({b.keys, "Hyprland refused to bind " + b.keys + ": " + *reply});
      continue;
    }
    added_.push_back(b);
  }
  return refused;
}

bool HyprlandKeyBindings::remove(const std::vector<CompositorBinding>& bindings) {
  bool answered = true;
  for (const auto& b : bindings) {
    const auto found = std::find(added_.begin(), added_.end(), b);
    if (found == added_.end()) continue;
    added_.erase(found);
    std::string why;
    answered = request("keyword unbind " + hyprlandKeys(b), why).has_value() && answered;
    // Hyprland unbinds a combination whatever its flags: the other binding of the same keys comes back.
    for (const auto& twin : added_) {
      if (normalisedKeys(twin.keys) != normalisedKeys(b.keys)) continue;
      answered = request(std::string("keyword ") + (twin.release ? "bindr " : "bind ") + hyprlandKeys(twin) + ",exec," +
                             commandFor_(twin.action),
                         why)
                     .has_value() &&
                 answered;
    }
  }
  return answered;
}

bool HyprlandKeyBindings::removeAll() {
  const auto all = added_;
  return remove(all);
}

}  // namespace quindle::platform::desktop::wayland
