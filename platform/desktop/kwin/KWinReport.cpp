#include "platform/desktop/kwin/KWinReport.h"

#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::kwin {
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

// A JavaScript number arrives as a JSON number, integral or not.
std::optional<double> number(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<KWinWindow> window(const Json& w) {
  if (!w.is_object()) return std::nullopt;
  KWinWindow out;
  out.id = text(w, "id");
  const auto pid = number(w, "pid");
  if (!isKWinWindowId(out.id) || !pid || *pid < 1 || *pid > 0x7fffffff) return std::nullopt;
  out.pid = static_cast<int>(*pid);
  out.caption = text(w, "caption");
  out.resourceClass = text(w, "resourceClass");
  out.resourceName = text(w, "resourceName");
  out.overlay = flag(w, "overlay");
  return out;
}

}  // namespace

bool isKWinWindowId(std::string_view id) {
  if (id.size() < 3 || id.size() > 64 || id.front() != '{' || id.back() != '}') return false;
  for (const char c : id.substr(1, id.size() - 2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

std::optional<KWinReport> kwinReport(std::string_view json) {
  const auto report = Json::parse(json, nullptr, false);
  if (!report.is_object()) return std::nullopt;
  const auto list = report.find("windows");
  if (list == report.end() || !list->is_array()) return std::nullopt;
  KWinReport out;
  out.active = text(report, "active");
  if (!isKWinWindowId(out.active)) out.active.clear();
  for (const auto& w : *list) {
    if (out.windows.size() >= kMostKWinWindows) break;
    if (auto read = window(w)) out.windows.push_back(std::move(*read));
  }
  return out;
}

std::optional<KWinActivation> kwinActivation(std::string_view json) {
  const auto answer = Json::parse(json, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto request = number(answer, "request");
  if (!request || *request < 0 || *request > 4e9) return std::nullopt;
  return KWinActivation{static_cast<unsigned long>(*request), flag(answer, "found")};
}

}  // namespace quindle::platform::desktop::kwin
