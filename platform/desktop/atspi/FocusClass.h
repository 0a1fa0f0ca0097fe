// What has the keyboard focus, in the terms the paste decision uses: a text field, something that takes
// no text, or unknown, each with a describing text for log lines and notes. The role names are those
// of the accessibility roles the decision was written for ("AXTextField", "AXButton"); axRoleOf maps
// the accessibility bus's roles onto them. Everything here is plain data and pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quindle::platform::desktop::atspi {

// Why the focus could not be read; shown as "AX-Fehler <code>".
enum FocusError : int {
  kFocusNoBus = 1,      // the accessibility bus cannot be reached (no session bus, no bus launcher)
  kFocusNotOnBus = 2,   // the front application is not on the accessibility bus (xterm, or one
                        // whose accessibility is off)
  kFocusTimedOut = 3,   // the application did not answer within the time limit (busy or stopped)
  kFocusNoProcess = 4,  // the active window names no process (_NET_WM_PID missing)
  kFocusBadAnswer = 5,  // an answer that could not be read
};

// What was read of the focused element.
struct FocusFacts {
  std::string role;               // an AX role name, "?" when the role could not be read
  bool editableAncestor = false;  // the element or one of its ancestors is in the EDITABLE state
  bool valueSettable = false;     // EDITABLE, or it offers the editable-text interface
  friend bool operator==(const FocusFacts&, const FocusFacts&) = default;
};

struct FocusReading {
  enum class Outcome { focused, nothingFocused, failed };
  Outcome outcome = Outcome::failed;
  FocusFacts facts;         // when focused
  int error = kFocusNoBus;  // when failed: a FocusError
  friend bool operator==(const FocusReading&, const FocusReading&) = default;
};

struct FocusClass {
  enum class Kind { textField, noTextField, unknown };
  Kind kind = Kind::unknown;
  std::string text;
  friend bool operator==(const FocusClass&, const FocusClass&) = default;
};

// The classification of a focused element:
//  - a text role ("AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"): textField(role);
//  - an editable ancestor, unless the role is "AXWebArea": textField(role + " (in bearbeitbarem Bereich)");
//  - a settable value, unless the role is one of the 13 never judged by it (web area, group, scroll
//    area, check box, slider, radio button, pop-up button, incrementor, colour well, button, list,
//    outline, table): textField(role + " (Wert änderbar)");
//  - else noTextField(role).
[[nodiscard]] FocusClass classifyFocus(const FocusFacts& facts);

// A whole reading: failed → unknown("AX-Fehler <code>"), nothing focused → noTextField("nichts im
// Fokus"), else classifyFocus.
[[nodiscard]] FocusClass classify(const FocusReading& reading);

// The AX role name of an accessibility-bus role (AtspiRole number) with the states that split it: a
// multi-line text is a text area, a single-line one a text field; an editable combo box takes text, a
// fixed one is a pop-up button. Roles without a counterpart are "AXUnknown".
[[nodiscard]] std::string_view axRoleOf(unsigned atspiRole, bool multiLine, bool editable);

}  // namespace quindle::platform::desktop::atspi
