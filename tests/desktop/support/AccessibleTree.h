// A read of an application's accessible tree in a few exchanges with it: the calls for every element of one
// depth go out together and their answers are taken in after, where a walk element by element waits for
// each answer in turn (some ten per element, each a wake-up of the application, of the bus and of this
// process; on a busy machine each also a wait for a processor).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct DBusConnection DBusConnection;

namespace quindle::testsupport {

// One element of the tree, as far as it was read.
struct TreeElement {
  std::string bus;   // the application's name on the accessibility bus
  std::string path;  // the element's object path there
  int depth = 0;
  std::uint64_t states = 0;  // bit n: the state numbered n (AtspiStateType)
  int childCount = 0;
  std::vector<std::size_t> children;  // indices of the children read, in order
  std::string role;                   // read when TreeReading::roles is set
  std::string name, description;      // read when TreeReading::names is set
  // Read when TreeReading::details is set: where it lies (all 0 without extents), its actions' names, its
  // value.
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::string> actions;
  std::optional<double> value;
  // Read when TreeReading::text is set: the whole of its text, when it has the text interface.
  std::string text;
  // Read when TreeReading::details or ::text is set: the names of its interfaces ("org.a11y.atspi.Action").
  std::vector<std::string> interfaces;

  [[nodiscard]] bool has(int state) const { return (states >> state) & 1U; }
  [[nodiscard]] bool hasInterface(const std::string& name) const {
    return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
  }
};

// What a read asks of each element. Its states and number of children are always read.
struct TreeReading {
  bool roles = false;
  bool names = false;
  bool details = false;
  bool text = false;
  bool interfaces = false;  // the interfaces alone (details and text read them too)
  // Whether an element's children are read, told its states and depth; without it every element's are.
  std::function<bool(const TreeElement&)> enter;
  int maxDepth = 40;  // elements deeper than this are not read
};

// The tree below the element at `path` of application `bus` (itself at `depth`), breadth first: the first
// entry is that element, each entry's children lie after it. Calls that fail leave their fields empty, as
// an element that vanished between two depths would.
[[nodiscard]] std::vector<TreeElement> readTree(DBusConnection* connection, const std::string& bus,
                                                const std::string& path, int depth, const TreeReading& reading);

// The entries of `tree` in depth-first order (the order of a walk element by element), from entry `from`
// down.
[[nodiscard]] std::vector<std::size_t> depthFirst(const std::vector<TreeElement>& tree, std::size_t from = 0);

// Calls the element's first action; false with `seen` saying why when it has none or the call was refused.
bool doFirstAction(DBusConnection* connection, const TreeElement& element, std::string& seen);

// Replaces the text of an element that has the editable-text interface; false when it was refused.
bool setTextContents(DBusConnection* connection, const TreeElement& element, const std::string& text);

}  // namespace quindle::testsupport
