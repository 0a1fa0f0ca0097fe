#include "platform/browser/DevToolsTargets.h"

#include <charconv>

#include "platform/foundation/json/Json.h"

namespace quindle::platform::browser {
namespace {

std::string text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int> port(std::string_view digits) {
  int value = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<DevToolsTab>> parseTabList(std::string_view json) {
  const auto list = nlohmann::json::parse(json, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<DevToolsTab> tabs;
  for (const auto& target : list) {
    if (tabs.size() >= kMostTabs) break;
    if (!target.is_object() || text(target, "type") != "page") continue;
    DevToolsTab tab{text(target, "id"), text(target, "title"), text(target, "url")};
    if (tab.id.empty()) continue;
    // A page without a title of its own is titled by its address.
    if (tab.title == tab.url) tab.title.clear();
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

std::optional<int> portFromActivePortFile(std::string_view text) {
  const auto line = text.substr(0, text.find('\n'));
  const auto found = port(line);
  if (!found || *found == 0) return std::nullopt;
  return found;
}

DebuggingFlags debuggingFlags(const std::vector<std::string>& arguments) {
  constexpr std::string_view kPort = "--remote-debugging-port=";
  constexpr std::string_view kProfile = "--user-data-dir=";
  DebuggingFlags flags;
  for (const std::string& a : arguments) {
    const std::string_view arg(a);
    if (arg.starts_with(kPort)) {
      flags.port = port(arg.substr(kPort.size()));
    } else if (arg.starts_with(kProfile) && arg.size() > kProfile.size()) {
      flags.userDataDir = std::string(arg.substr(kProfile.size()));
    }
  }
  return flags;
}

}  // namespace quindle::platform::browser
