/*
 * Checks with tables of plain values, without a bus, how the focused element is judged to be a
 * text field or not. axRoleOf turns a role number from the bus and two states into an AX role
 * name. classifyFocus weighs that name together with an editable ancestor and a settable value.
 * classify takes a whole reading, passes the facts of a focused element through the same rules,
 * and has its own answers for no focus and for a failure. The German texts are part of the result
 * and are compared exactly.
 */
#include "platform/desktop/atspi/FocusClass.h"

#include <gtest/gtest.h>

#include <string>

namespace quindle::platform::desktop::atspi {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// FocusClass and not in the unnamed one below.
void PrintTo(const FocusClass& c, std::ostream* os) {
  // Indexed by the value of the kind, so the names must keep the order of the enum.
  static const char* kinds[] = {"textField", "noTextField", "unknown"};
  *os << kinds[static_cast<int>(c.kind)] << "(\"" << c.text << "\")";
}

namespace {

using K = FocusClass::Kind;

TEST(FocusClass, ClassifiesTheFocusedElement) {
  struct Case {
    const char* name;
    // The role, then whether an ancestor is editable, then whether the value can be set.
    FocusFacts facts;
    FocusClass want;
  };
  // The rows fix an order of rules. A text role wins at once and is named without an addition,
  // whatever the flags. A web area is refused even with both flags set. For other roles the
  // editable ancestor comes next, then the settable value, unless the role is one never judged by
  // it. So AXStaticText with both flags is reported by its region, while AXButton is accepted
  // inside an editable region but AXCheckBox with only a settable value is not.
  const Case cases[] = {
      {"text field", {"AXTextField", true, true}, {K::textField, "AXTextField"}},
      {"text area", {"AXTextArea", false, false}, {K::textField, "AXTextArea"}},
      {"combo box, whatever it says of its value", {"AXComboBox", false, false}, {K::textField, "AXComboBox"}},
      {"search field", {"AXSearchField", false, false}, {K::textField, "AXSearchField"}},
      {"button", {"AXButton", false, false}, {K::noTextField, "AXButton"}},
      {"a group inside an editable region",
       {"AXGroup", true, false},
       {K::textField, "AXGroup (in bearbeitbarem Bereich)"}},
      {"a web area with an editable ancestor, and a settable value",
       {"AXWebArea", true, true},
       {K::noTextField, "AXWebArea"}},
      {"static text with a settable value",
       {"AXStaticText", false, true},
       {K::textField, "AXStaticText (Wert änderbar)"}},
      {"the editable ancestor decides before the value",
       {"AXStaticText", true, true},
       {K::textField, "AXStaticText (in bearbeitbarem Bereich)"}},
      {"a check box is never judged by its value", {"AXCheckBox", false, true}, {K::noTextField, "AXCheckBox"}},
      {"nor a table", {"AXTable", false, true}, {K::noTextField, "AXTable"}},
      {"a button inside an editable region takes the text",
       {"AXButton", true, false},
       {K::textField, "AXButton (in bearbeitbarem Bereich)"}},
      {"an unreadable role with a settable value", {"?", false, true}, {K::textField, "? (Wert änderbar)"}},
      {"an unreadable role", {"?", false, false}, {K::noTextField, "?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyFocus(c.facts), c.want);
  }
}

TEST(FocusClass, ThirteenRolesAreNeverJudgedByTheirValue) {
  for (const char* role :
       {"AXWebArea", "AXGroup", "AXScrollArea", "AXCheckBox", "AXSlider", "AXRadioButton", "AXPopUpButton",
        "AXIncrementor", "AXColorWell", "AXButton", "AXList", "AXOutline", "AXTable"}) {
    SCOPED_TRACE(role);
    // Only the value is settable here, with no editable ancestor, so the value is the one thing
    // that could make these text fields. The text stays the bare role.
    EXPECT_EQ(classifyFocus({role, false, true}), (FocusClass{K::noTextField, role}));
  }
}

TEST(FocusClass, AReadingThatFailedOrFoundNothing) {
  // Nothing in focus is a definite "no text field", while a failed reading leaves the kind
  // unknown.
  EXPECT_EQ(classify({FocusReading::Outcome::nothingFocused, {}, 0}), (FocusClass{K::noTextField, "nichts im Fokus"}));
  // The number in the text is the reading's error code, so renumbering the constants changes the
  // text.
  EXPECT_EQ(classify({FocusReading::Outcome::failed, {}, kFocusNotOnBus}), (FocusClass{K::unknown, "AX-Fehler 2"}));
  EXPECT_EQ(classify({FocusReading::Outcome::failed, {}, kFocusTimedOut}), (FocusClass{K::unknown, "AX-Fehler 3"}));
  EXPECT_EQ(classify({FocusReading::Outcome::focused, {"AXButton", false, false}, 0}),
            (FocusClass{K::noTextField, "AXButton"}));
}

TEST(FocusClass, MapsBusRolesByTheirStates) {
  struct Case {
    const char* name;
    // The raw role number as AT-SPI sends it; the name beside it only labels the case.
    unsigned role;
    bool multiLine;
    bool editable;
    const char* want;
  };
  // The states matter for some roles only. Role 61 becomes an area when multi-line, even if
  // read-only, and a field when single-line. Role 11 is AXComboBox when editable, which counts as
  // a text field, and otherwise AXPopUpButton, which does not by itself. An editable section stays
  // AXGroup. A number without a counterpart, even one as far out as 4000, gives AXUnknown.
  const Case cases[] = {
      {"entry", 79, false, true, "AXTextField"},
      {"password text", 40, false, true, "AXTextField"},
      {"single-line text", 61, false, true, "AXTextField"},
      {"multi-line text", 61, true, true, "AXTextArea"},
      {"read-only multi-line text", 61, true, false, "AXTextArea"},
      {"terminal", 60, false, false, "AXTextArea"},
      {"document text", 94, true, true, "AXTextArea"},
      {"push button", 43, false, false, "AXButton"},
      {"toggle button", 62, false, false, "AXButton"},
      {"document web", 95, false, false, "AXWebArea"},
      {"document frame", 82, false, false, "AXWebArea"},
      {"editable combo box", 11, false, true, "AXComboBox"},
      {"fixed combo box", 11, false, false, "AXPopUpButton"},
      {"check box", 7, false, false, "AXCheckBox"},
      {"radio button", 44, false, false, "AXRadioButton"},
      {"slider", 51, false, false, "AXSlider"},
      {"spin button", 52, false, true, "AXIncrementor"},
      {"list", 31, false, false, "AXList"},
      {"list box", 98, false, false, "AXList"},
      {"tree", 65, false, false, "AXOutline"},
      {"table", 55, false, false, "AXTable"},
      {"scroll pane", 49, false, false, "AXScrollArea"},
      {"panel", 39, false, false, "AXGroup"},
      {"section", 85, false, true, "AXGroup"},
      {"color chooser", 9, false, false, "AXColorWell"},
      {"label", 29, false, false, "AXStaticText"},
      {"calendar, without a counterpart", 5, false, false, "AXUnknown"},
      {"beyond the protocol's roles", 4000, false, false, "AXUnknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(axRoleOf(c.role, c.multiLine, c.editable), c.want);
  }
}

}  // namespace
}  // namespace quindle::platform::desktop::atspi
