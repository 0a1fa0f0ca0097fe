// What the accessibility bus of the test desktop says about an application: the element that has the
// keyboard focus, when it is editable text. Talks AT-SPI over D-Bus; the first call points this process
// at the desktop's buses for good.
#pragma once

#include "tests/desktop/support/TestDesktop.h"

#include <optional>
#include <string>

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
};

// The first element named `name` in the application with process id `pid`, or nullopt.
[[nodiscard]] std::optional<AccessibleElement> elementNamed(const TestDesktop& desktop, int pid,
                                                            const std::string& name);

}  // namespace quindle::testsupport
