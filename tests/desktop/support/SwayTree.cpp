/*
 * Flattens the JSON tree that swaymsg prints into a list of windows. swayViews fetches and parses
 * the tree, collect walks it depth first, and focusedView searches the resulting list. A failed
 * call or unreadable JSON gives an empty list, so callers see it as no windows.
 */
#include "tests/desktop/support/SwayTree.h"

#include "platform/foundation/json/Json.h"

namespace quindle::testsupport {
namespace {

// A missing or non-integer member counts as 0, which lets the sums in collect work when a
// rectangle is absent.
int member(const nlohmann::json& rect, const char* name) {
  return rect.is_object() && rect.contains(name) && rect[name].is_number_integer() ? rect[name].get<int>() : 0;
}

void collect(const nlohmann::json& node, std::vector<SwayView>& views, bool floating) {
  if (!node.is_object()) return;
  const auto type = node.value("type", std::string());
  // Containers that only group others have the type "con" too; the pid is what marks a window.
  if ((type == "con" || type == "floating_con") && node.contains("pid")) {
    SwayView v;
    v.id = node.value("id", 0L);
    if (node.contains("app_id") && node["app_id"].is_string()) v.appId = node["app_id"].get<std::string>();
    if (node.contains("window_properties") && node["window_properties"].is_object()) {
      v.x11Class = node["window_properties"].value("class", std::string());
    }
    if (node.contains("name") && node["name"].is_string()) v.name = node["name"].get<std::string>();
    v.pid = node.value("pid", 0);
    v.focused = node.value("focused", false);
    v.floating = floating || type == "floating_con";
    const auto rect = node.contains("rect") ? node["rect"] : nlohmann::json();
    const auto content = node.contains("window_rect") ? node["window_rect"] : nlohmann::json();
    // window_rect is relative to rect: a rect at (100, 50) with its content at (2, 24) puts the
    // window's content at (102, 74).
    v.x = member(rect, "x") + member(content, "x");
    v.y = member(rect, "y") + member(content, "y");
    v.width = member(content, "width");
    v.height = member(content, "height");
    views.push_back(std::move(v));
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (node.contains(children)) {
      // The flag is handed down, so a window nested inside a floating container counts as floating
      // although its own type is "con".
      for (const auto& child : node[children])
        collect(child, views, floating || std::string(children) == "floating_nodes");
    }
  }
}

}  // namespace

std::vector<SwayView> swayViews(const TestDesktop& desktop) {
  const auto tree = swaymsg(desktop, {"-t", "get_tree"});
  std::vector<SwayView> views;
  if (tree.status != 0) return views;
  // The false turns exceptions off; a parse error then yields a discarded value, checked next.
  const auto root = nlohmann::json::parse(tree.out, nullptr, false);
  if (!root.is_discarded()) collect(root, views, false);
  return views;
}

std::optional<SwayView> focusedView(const TestDesktop& desktop) {
  for (auto& v : swayViews(desktop)) {
    if (v.focused) return v;
  }
  return std::nullopt;
}

}  // namespace quindle::testsupport
