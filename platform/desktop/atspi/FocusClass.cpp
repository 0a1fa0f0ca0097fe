#include "platform/desktop/atspi/FocusClass.h"

#include <algorithm>
#include <array>
#include <string>

namespace quindle::platform::desktop::atspi {
namespace {

constexpr std::array<std::string_view, 4> kTextRoles = {"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"};

constexpr std::array<std::string_view, 13> kNeverByValue = {
    "AXWebArea",     "AXGroup",     "AXScrollArea", "AXCheckBox", "AXSlider",  "AXRadioButton", "AXPopUpButton",
    "AXIncrementor", "AXColorWell", "AXButton",     "AXList",     "AXOutline", "AXTable"};

bool among(std::string_view role, auto const& list) { return std::find(list.begin(), list.end(), role) != list.end(); }

// AtspiRole numbers, fixed by the bus protocol.
struct RoleName {
  unsigned role;
  std::string_view name;
};
constexpr std::array kRoles = {
    RoleName{7, "AXCheckBox"},      // check box
    RoleName{8, "AXMenuItem"},      // check menu item
    RoleName{9, "AXColorWell"},     // color chooser
    RoleName{16, "AXWindow"},       // dialog
    RoleName{20, "AXGroup"},        // filler
    RoleName{23, "AXWindow"},       // frame
    RoleName{27, "AXImage"},        // image
    RoleName{29, "AXStaticText"},   // label
    RoleName{31, "AXList"},         // list
    RoleName{32, "AXRow"},          // list item
    RoleName{33, "AXMenu"},         // menu
    RoleName{34, "AXMenuBar"},      // menu bar
    RoleName{35, "AXMenuItem"},     // menu item
    RoleName{37, "AXRadioButton"},  // page tab
    RoleName{38, "AXTabGroup"},     // page tab list
    RoleName{39, "AXGroup"},        // panel
    RoleName{40, "AXTextField"},    // password text
    RoleName{41, "AXMenu"},         // popup menu
    RoleName{42, "AXProgressIndicator"},
    RoleName{43, "AXButton"},        // push button
    RoleName{44, "AXRadioButton"},   // radio button
    RoleName{45, "AXMenuItem"},      // radio menu item
    RoleName{48, "AXScrollBar"},     // scroll bar
    RoleName{49, "AXScrollArea"},    // scroll pane
    RoleName{51, "AXSlider"},        // slider
    RoleName{52, "AXIncrementor"},   // spin button
    RoleName{53, "AXSplitGroup"},    // split pane
    RoleName{55, "AXTable"},         // table
    RoleName{56, "AXCell"},          // table cell
    RoleName{60, "AXTextArea"},      // terminal
    RoleName{62, "AXButton"},        // toggle button
    RoleName{63, "AXToolbar"},       // tool bar
    RoleName{65, "AXOutline"},       // tree
    RoleName{66, "AXOutline"},       // tree table
    RoleName{69, "AXWindow"},        // window
    RoleName{73, "AXGroup"},         // paragraph
    RoleName{75, "AXApplication"},   // application
    RoleName{82, "AXWebArea"},       // document frame
    RoleName{83, "AXHeading"},       // heading
    RoleName{85, "AXGroup"},         // section
    RoleName{87, "AXGroup"},         // form
    RoleName{88, "AXLink"},          // link
    RoleName{90, "AXRow"},           // table row
    RoleName{91, "AXRow"},           // tree item
    RoleName{94, "AXTextArea"},      // document text
    RoleName{95, "AXWebArea"},       // document web
    RoleName{98, "AXList"},          // list box
    RoleName{99, "AXGroup"},         // grouping
    RoleName{116, "AXStaticText"},   // static
    RoleName{129, "AXPopUpButton"},  // push button menu
};
constexpr unsigned kRoleComboBox = 11;
constexpr unsigned kRoleText = 61;
constexpr unsigned kRoleEntry = 79;

}  // namespace

std::string_view axRoleOf(unsigned atspiRole, bool multiLine, bool editable) {
  if (atspiRole == kRoleText || atspiRole == kRoleEntry) return multiLine ? "AXTextArea" : "AXTextField";
  if (atspiRole == kRoleComboBox) return editable ? "AXComboBox" : "AXPopUpButton";
  for (const RoleName& r : kRoles) {
    if (r.role == atspiRole) return r.name;
  }
  return "AXUnknown";
}

FocusClass classifyFocus(const FocusFacts& facts) {
  using K = FocusClass::Kind;
  if (among(facts.role, kTextRoles)) return {K::textField, facts.role};
  if (facts.editableAncestor && facts.role != "AXWebArea")
    return {K::textField, facts.role + " (in bearbeitbarem Bereich)"};
  if (!among(facts.role, kNeverByValue) && facts.valueSettable) return {K::textField, facts.role + " (Wert änderbar)"};
  return {K::noTextField, facts.role};
}

FocusClass classify(const FocusReading& reading) {
  switch (reading.outcome) {
    case FocusReading::Outcome::focused:
      return classifyFocus(reading.facts);
    case FocusReading::Outcome::nothingFocused:
      return {FocusClass::Kind::noTextField, "nichts im Fokus"};
    case FocusReading::Outcome::failed:
      break;
  }
  return {FocusClass::Kind::unknown, "AX-Fehler " + std::to_string(reading.error)};
}

}  // namespace quindle::platform::desktop::atspi
