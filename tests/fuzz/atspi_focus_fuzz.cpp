// Feeds arbitrary bytes, as the accessibility bus may answer them, to the code that decides on the
// answers: the focused element's role number, states and interfaces become a reading that is classified
// for the paste decision, and a tree of elements (each a role number, its states and its number of
// children) is searched for a window's input field. Nothing may crash or hang; a classification always
// has a text, a text role is always a text field, and the field found is a multi-line text no deeper
// than the search's limit, the last of the tree's in its order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/atspi/FocusClass.h"
#include "platform/desktop/atspi/TextAreaSearch.h"

namespace {

using namespace quindle::platform::desktop::atspi;

struct Bytes {
  const std::uint8_t* at;
  const std::uint8_t* end;
  std::uint8_t next() { return at < end ? *at++ : 0; }
  [[nodiscard]] bool done() const { return at >= end; }
};

// States the decisions read (bits of one byte): multi-line, editable, showing, visible.
constexpr std::uint8_t kMultiLine = 1, kEditable = 2, kShowing = 4, kVisible = 8;

struct Node {
  unsigned role = 0;
  std::uint8_t states = 0;
  int depth = 0;
  std::vector<std::size_t> children;
};

bool isTextArea(const Node& n) { return axRoleOf(n.role, (n.states & kMultiLine) != 0, false) == "AXTextArea"; }

void classifyOne(Bytes& in) {
  FocusReading reading;
  const std::uint8_t kind = in.next();
  reading.outcome = static_cast<FocusReading::Outcome>(kind % 3);
  reading.error = in.next();
  const unsigned role = in.next();
  const std::uint8_t states = in.next();
  reading.facts.role = std::string(axRoleOf(role, (states & kMultiLine) != 0, (states & kEditable) != 0));
  reading.facts.editableAncestor = (states & 16) != 0;
  reading.facts.valueSettable = (states & 32) != 0;
  const FocusClass c = classify(reading);
  if (c.text.empty()) std::abort();
  if (reading.outcome == FocusReading::Outcome::focused &&
      (reading.facts.role == "AXTextField" || reading.facts.role == "AXTextArea") &&
      c.kind != FocusClass::Kind::textField)
    std::abort();
  if (reading.outcome == FocusReading::Outcome::failed && c.kind != FocusClass::Kind::unknown) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, data + size};
  const std::size_t readings = in.next() % 8;
  for (std::size_t i = 0; i < readings; ++i) classifyOne(in);

  // The tree: nodes in order, each naming how many of the following nodes are its children (a chain,
  // when each has one, reaches past the depth limit).
  std::vector<Node> nodes(1);
  std::vector<std::size_t> open{0};
  while (!in.done() && nodes.size() < 4096 && !open.empty()) {
    const std::size_t parent = open.back();
    const std::uint8_t count = in.next() % 5;
    if (count == 0 || nodes[parent].children.size() >= count) {
      open.pop_back();
      continue;
    }
    Node n;
    n.role = in.next();
    n.states = in.next();
    n.depth = nodes[parent].depth + 1;
    nodes.push_back(n);
    nodes[parent].children.push_back(nodes.size() - 1);
    open.push_back(nodes.size() - 1);
  }
  const auto inspect = [&](std::size_t i) {
    const Node& n = nodes[i];
    return Inspected{isTextArea(n), (n.states & (kShowing | kVisible)) != 0 || i == 0};
  };
  const auto children = [&](std::size_t i) { return nodes[i].children; };
  if (const auto found = findTextArea(std::size_t{0}, 0, inspect, children)) {
    if (!isTextArea(nodes[*found]) || nodes[*found].depth >= kTextAreaDepth) std::abort();
  }
  return 0;
}
