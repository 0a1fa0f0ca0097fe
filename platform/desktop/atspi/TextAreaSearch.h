// Where an application's input field is in one of its windows: the last multi-line text of the window's
// element tree, searched depth first, each element before its children and the children from the last
// to the first, at most kTextAreaDepth levels down. In chat-like windows that is the field at the bottom.
// Plain code over any tree, so that the order and the depth limit are tested without a bus.
#pragma once

#include <optional>

namespace quindle::platform::desktop::atspi {

inline constexpr int kTextAreaDepth = 40;

// What one look at an element tells the search.
struct Inspected {
  bool textArea = false;  // the element is a multi-line text
  bool descend = false;   // its children may hold one (false for a hidden or unreadable element)
};

// `inspect(node)` gives Inspected; `children(node)` the node's children in their order.
template <class Node, class Inspect, class Children>
[[nodiscard]] std::optional<Node> findTextArea(const Node& node, int depth, const Inspect& inspect,
                                               const Children& children) {
  if (depth >= kTextAreaDepth) return std::nullopt;
  const Inspected seen = inspect(node);
  if (seen.textArea) return node;
  if (!seen.descend) return std::nullopt;
  const auto below = children(node);
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if (auto found = findTextArea(*it, depth + 1, inspect, children)) return found;
  }
  return std::nullopt;
}

}  // namespace quindle::platform::desktop::atspi
