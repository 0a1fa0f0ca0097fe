#include "platform/desktop/shell/ShellWindowList.h"

#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::shell {
namespace {

using Json = nlohmann::json;

std::string text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JavaScript number: integral values up to 2^53 are exact.
std::optional<std::uint64_t> whole(const Json& object, const char* key, double most) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!(value >= 0 && value <= most) || value != static_cast<double>(static_cast<std::uint64_t>(value))) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

constexpr double kMostExact = 9007199254740992.0;  // 2^53

std::optional<ShellWindow> window(const Json& w) {
  if (!w.is_object()) return std::nullopt;
  const auto id = whole(w, "id", kMostExact);
  const auto pid = whole(w, "pid", 0x7fffffff);
  if (!id || *id == 0 || !pid || *pid == 0) return std::nullopt;
  ShellWindow out;
  out.id = *id;
  out.pid = static_cast<int>(*pid);
  out.title = text(w, "title");
  out.wmClass = text(w, "wmClass");
  out.wmClassInstance = text(w, "wmClassInstance");
  const auto overlay = w.find("overlay");
  out.overlay = overlay != w.end() && overlay->is_boolean() && overlay->get<bool>();
  out.userTime = whole(w, "userTime", kMostExact).value_or(0);
  return out;
}

}  // namespace

std::optional<ShellWindowList> shellWindowList(std::string_view json) {
  const auto answer = Json::parse(json, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto list = answer.find("windows");
  if (list == answer.end() || !list->is_array()) return std::nullopt;
  ShellWindowList out;
  out.active = whole(answer, "active", kMostExact).value_or(0);
  for (const auto& w : *list) {
    if (out.windows.size() >= kMostShellWindows) break;
    if (auto read = window(w)) out.windows.push_back(std::move(*read));
  }
  return out;
}

std::optional<ShellWindow> shellFrontWindow(std::string_view json) { return window(Json::parse(json, nullptr, false)); }

}  // namespace quindle::platform::desktop::shell
