/*
 * Turns sway's JSON tree into a flat list of windows by walking the parsed document twice. The
 * first walk, views(), collects the windows in tree order and indexes them by container id; the
 * second, recency(), follows each container's focus list and numbers the windows through that
 * index. The order matters, since the second walk can only rank what the first has found. Both
 * stop at the same depth and read fields through helpers that check the kind first.
 */
#include "platform/desktop/wayland/SwayWindowTree.h"

#include <unordered_map>

#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::wayland {
namespace {

using Json = nlohmann::json;

// The kind is checked before get(), which throws on a mismatch; a missing or wrong field reads as
// empty, and as 0 or false in the helpers below.
std::string stringField(const Json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long number(const Json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_number_integer() ? it->get<long>() : 0;
}

bool boolField(const Json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

const Json* children(const Json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_array() ? &*it : nullptr;
}

// A view is a container a client draws: it names its shell; containers that only split space do not.
bool isView(const Json& node) { return node.contains("shell") && number(node, "pid") > 0; }

// State shared by the two walks: `byId` maps a container id to its position in `windows`, which
// stays valid because the vector only grows at its end.
struct Walk {
  std::vector<SwayWindow> windows;
  std::unordered_map<long, std::size_t> byId;

  // `floating` and `scratchpad` are passed down by value, so a subtree inherits them and its
  // siblings are unaffected.
  void views(const Json& node, int depth, bool floating, bool scratchpad) {
    if (depth > kDeepest || windows.size() >= kMostWindows || !node.is_object()) return;
    // A workspace sets the flag afresh instead of adding to what it inherited.
    if (stringField(node, "type") == "workspace") scratchpad = stringField(node, "name") == "__i3_scratch";
    if (isView(node)) {
      SwayWindow w;
      w.id = number(node, "id");
      w.appId = stringField(node, "app_id");
      w.title = stringField(node, "name");
      w.pid = static_cast<int>(number(node, "pid"));
      w.focused = boolField(node, "focused");
      w.xwayland = stringField(node, "shell") == "xwayland";
      w.floating = floating || stringField(node, "type") == "floating_con";
      w.scratchpad = scratchpad;
      if (const auto p = node.find("window_properties"); p != node.end() && p->is_object()) {
        w.x11Class = stringField(*p, "class");
        w.x11Instance = stringField(*p, "instance");
        const std::string type = stringField(*p, "window_type");
        const auto transient = p->find("transient_for");
        w.overlay = type == "dialog" || type == "utility" ||
                    (transient != p->end() && transient->is_number_integer() && transient->get<long>() != 0);
      }
      // The size before the push is the new window's position. With a duplicate id the first
      // window keeps the entry.
      byId.emplace(w.id, windows.size());
      windows.push_back(std::move(w));
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
      if (const Json* list = children(node, key)) {
        for (const Json& child : *list)
          views(child, depth + 1, floating || std::string_view(key) == "floating_nodes", scratchpad);
      }
    }
  }

  // Each container lists its children by their last focus, latest first: walked in that order the views
  // come latest first.
  void recency(const Json& node, int depth, int& next) {
    if (depth > kDeepest || !node.is_object()) return;
    if (isView(node)) {
      const auto known = byId.find(number(node, "id"));
      // Ranks a window once: a number already given stays, and `next` advances only when one is
      // handed out.
      if (known != byId.end() && windows[known->second].recency < 0) windows[known->second].recency = next++;
    }
    std::vector<const Json*> all;
    for (const char* key : {"nodes", "floating_nodes"}) {
      if (const Json* list = children(node, key)) {
        for (const Json& child : *list) all.push_back(&child);
      }
    }
    std::unordered_map<long, std::size_t> index;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i]->is_object()) index.emplace(number(*all[i], "id"), i);
    }
    // Children named in the focus list come first, the rest follow in tree order: children 5, 6, 7
    // with focus [7, 5] are walked as 7, 5, 6.
    std::vector<const Json*> ordered;
    if (const Json* focus = children(node, "focus")) {
      for (const Json& id : *focus) {
        if (!id.is_number_integer()) continue;
        const auto child = index.find(id.get<long>());
        if (child == index.end() || all[child->second] == nullptr) continue;
        ordered.push_back(all[child->second]);
        // Marks the child as taken, so that an id repeated in the focus list does not walk it
        // twice and the loop below adds only those left over.
        all[child->second] = nullptr;
      }
    }
    for (const Json* child : all) {
      if (child != nullptr) ordered.push_back(child);
    }
    for (const Json* child : ordered) recency(*child, depth + 1, next);
  }
};

}  // namespace

std::vector<SwayWindow> swayWindows(std::string_view tree) {
  // With exceptions off, malformed text gives a discarded value, which is no object and so yields
  // an empty list.
  const Json root = Json::parse(tree, nullptr, false);
  if (!root.is_object()) return {};
  Walk walk;
  walk.views(root, 0, false, false);
  // The field's default of 0 would pass for a rank already given; recency() takes a negative value
  // as unranked.
  for (auto& w : walk.windows) w.recency = -1;
  int next = 0;
  walk.recency(root, 0, next);
  // A window the walk could not reach through `byId`, such as the second of two with one id, is
  // numbered after the ranked ones, so no two windows share a number.
  for (auto& w : walk.windows) {
    if (w.recency < 0) w.recency = next++;
  }
  return walk.windows;
}

}  // namespace quindle::platform::desktop::wayland
