// What the accessibility bus of the test desktop says about an application: the element that has the
// keyboard focus, when it is editable text. Talks AT-SPI over D-Bus; the first call points this process
// at the desktop's buses for good.
#pragma once

#include "tests/desktop/support/TestDesktop.h"

#include <optional>
#include <string>
#include <vector>

namespace quindle::testsupport {

struct FocusedText {
  std::string role;  // e.g. "entry", "text"
  std::string name;  // the accessible name
  std::string text;  // its whole text
};

// The focused editable-text element of the application with process id `pid`, or nullopt.
[[nodiscard]] std::optional<FocusedText> focusedEditableText(const TestDesktop& desktop, int pid);

// An element as a screen reader hears it.
struct AccessibleElement {
  std::string role;  // e.g. "check box"
  std::string name;
  bool enabled = false;  // neither insensitive nor disabled
  bool checked = false;
  // Where it lies on the screen; all 0 when it has no extents.
  int x = 0, y = 0, width = 0, height = 0;
};

// The first element named `name` in the application with process id `pid` (of that role, when `role` is not
// empty), or nullopt.
[[nodiscard]] std::optional<AccessibleElement> elementNamed(const TestDesktop& desktop, int pid,
                                                            const std::string& name, const std::string& role = {});

// Every text the application with process id `pid` shows on the screen, as a screen reader reads it: the
// names, descriptions and text contents of its elements that are showing, each once, in tree order.
[[nodiscard]] std::vector<std::string> shownTexts(const TestDesktop& desktop, int pid);

}  // namespace quindle::testsupport
