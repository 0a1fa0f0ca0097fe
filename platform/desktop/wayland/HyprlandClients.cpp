#include "platform/desktop/wayland/HyprlandClients.h"

#include <charconv>
#include <cstdio>

#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::wayland {
namespace {

using Json = nlohmann::json;

std::string text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

long number(const Json& object, const char* key, long otherwise) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<long>() : otherwise;
}

std::optional<std::uint64_t> address(const std::string& hex) {
  if (hex.size() < 3 || hex[0] != '0' || (hex[1] != 'x' && hex[1] != 'X')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(hex.data() + 2, hex.data() + hex.size(), value, 16);
  if (error != std::errc() || end != hex.data() + hex.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<HyprlandClient> client(const Json& c) {
  if (!c.is_object()) return std::nullopt;
  const auto at = address(text(c, "address"));
  const long pid = number(c, "pid", 0);
  if (!at || pid <= 0 || pid > 0x7fffffff) return std::nullopt;
  HyprlandClient out;
  out.address = *at;
  out.windowClass = text(c, "class");
  out.title = text(c, "title");
  out.pid = static_cast<int>(pid);
  out.xwayland = flag(c, "xwayland");
  out.floating = flag(c, "floating");
  const auto mapped = c.find("mapped");
  out.hidden = flag(c, "hidden") || (mapped != c.end() && mapped->is_boolean() && !mapped->get<bool>());
  const long history = number(c, "focusHistoryID", -1);
  out.focusHistoryId = history >= 0 && history < 1'000'000 ? static_cast<int>(history) : -1;
  return out;
}

}  // namespace

std::optional<std::vector<HyprlandClient>> hyprlandClients(std::string_view json) {
  const auto list = Json::parse(json, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<HyprlandClient> out;
  for (const auto& c : list) {
    if (out.size() >= kMostHyprlandClients) break;
    if (auto read = client(c)) out.push_back(std::move(*read));
  }
  return out;
}

std::optional<HyprlandClient> hyprlandActiveWindow(std::string_view json) {
  return client(Json::parse(json, nullptr, false));
}

std::string hyprlandAddress(std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "address:0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace quindle::platform::desktop::wayland
