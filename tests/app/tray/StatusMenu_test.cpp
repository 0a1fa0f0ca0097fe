// The status menu by state: which entries it has, in which order, with which titles, check marks, keys and
// actions; and the status line by phase.
#include "app/tray/StatusMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

using Kind = AppStatePhase::Kind;
using Entry = StatusMenuEntry;

// The titles of the entries, a separator as "-".
std::vector<std::string> titles(const StatusMenu& menu) {
  // Walks the top level only: a submenu gives its own title and none of its entries. Each entry
  // adds one string, so an index in this list is the same index in the menu.
  std::vector<std::string> out;
  for (const Entry& e : menu) out.push_back(e.kind == Entry::Kind::separator ? "-" : e.title);
  return out;
}

// Compares whole titles, top level only, and returns the first match or null. The pointer leads
// into the caller's menu, so each test keeps the built menu in a local for as long as it uses the
// entry.
const Entry* find(const StatusMenu& menu, const std::string& title) {
  for (const Entry& e : menu) {
    if (e.title == title) return &e;
  }
  return nullptr;
}

TEST(StatusMenu, AFreshIdleMenuInOrder) {
  const StatusMenu menu = buildStatusMenu({});
  // Order matters beyond this test: AppTray_x11_test presses Down five times to reach "Kleine
  // Leiste zeigen", counting "Aufnahme starten", "Einfügen", "Enter", "Quindle öffnen" and then
  // the bar. An entry that can be chosen, added above it, shifts that count.
  const std::vector<std::string> want = {
      "ALLES BLEIBT AUF DEINEM COMPUTER",
      "Bereit",
      "-",
      "Aufnahme starten",
      "-",
      "Einfügen",
      "Enter",
      "-",
      "Quindle öffnen",
      "Kleine Leiste zeigen",
      "Meeting aufnehmen (Mikrofon + Ton des Computers)",
      "Form des Feldes",
      "Datei umwandeln …",
      "Seiten",
      "Verlauf",
      "-",
      "Einstellungen …",
      "Quindle beenden",
  };
  EXPECT_EQ(titles(menu), want);
  // The caption and the status line carry no action, which sets them apart from the entries a user
  // can choose.
  EXPECT_EQ(menu[0].style, Entry::Style::caption);
  EXPECT_FALSE(menu[0].action.has_value());
  EXPECT_EQ(menu[1].style, Entry::Style::status);
  EXPECT_FALSE(menu[1].action.has_value());
  EXPECT_EQ(find(menu, "Aufnahme starten")->key, "Strg+Alt+.");
  EXPECT_EQ(find(menu, "Aufnahme starten")->action, StatusAction::toggleFromMenu);
  EXPECT_EQ(find(menu, "Quindle öffnen")->key, "Strg+O");
  EXPECT_EQ(find(menu, "Einstellungen …")->key, "Strg+,");
  EXPECT_EQ(find(menu, "Quindle beenden")->key, "Strg+Q");
  EXPECT_EQ(find(menu, "Quindle beenden")->action, StatusAction::quit);
  EXPECT_TRUE(find(menu, "Einfügen")->checked);
  EXPECT_FALSE(find(menu, "Enter")->checked);
  EXPECT_EQ(find(menu, "Enter")->action, StatusAction::togglePressEnter);
}

// Each case names only the titles that matter to it; titles in neither list go unchecked, and so
// does their order.
TEST(StatusMenu, EntriesFollowTheStateOfTheMoment) {
  struct Case {
    const char* name;
    StatusMenuState state;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  StatusMenuState recording;
  recording.phase = Kind::recording;
  // The fraction is dropped, so 42.7 seconds must read 0:42. The samples flag below is set as
  // well, so the missing "Letztes Diktat erneut umwandeln" comes from the running recording and
  // not from a lack of samples.
  recording.elapsed = 42.7;
  recording.hasLastResult = true;
  recording.hasLastSamples = true;
  StatusMenuState countdown;
  countdown.phase = Kind::transcribing;
  countdown.holdOffered = true;
  // Copied from the countdown so that only the held paste differs: the one flag must swap "nicht
  // einfügen" for "doch einfügen", never showing both.
  StatusMenuState held = countdown;
  held.pasteHeld = true;
  StatusMenuState waiting;
  waiting.phase = Kind::result;
  waiting.pendingPaste = true;
  waiting.hasLastResult = true;
  waiting.hasLastSamples = true;
  // Three flags share one state because each changes an entry of its own. The phase stays at its
  // default, so the case also shows that neither a meeting nor a file conversion brings up
  // "Abbrechen".
  StatusMenuState busy;
  busy.meetingActive = true;
  busy.fileWorking = true;
  busy.fieldDragged = true;
  const std::vector<Case> cases = {
      {"recording",
       recording,
       {"Aufnahme läuft · 0:42", "Aufnahme beenden", "Abbrechen", "Letzten Text kopieren"},
       {"Aufnahme starten", "Letztes Diktat erneut umwandeln", "Diesmal nicht einfügen (nur kopieren)"}},
      {"countdown, pause offered",
       countdown,
       {"Wird umgewandelt …", "Abbrechen", "Diesmal nicht einfügen (nur kopieren)"},
       {"Diesmal doch einfügen", "Letzten Text kopieren"}},
      {"countdown, paused", held, {"Diesmal doch einfügen"}, {"Diesmal nicht einfügen (nur kopieren)"}},
      {"a text waits for its paste",
       waiting,
       {"Bereit", "Abbrechen", "Letzten Text kopieren", "Letztes Diktat erneut umwandeln"},
       {}},
      {"meeting, file and dragged field",
       busy,
       {"Meeting beenden und umwandeln", "Datei wird umgewandelt …", "Schwebendes Feld wieder oben in die Mitte"},
       {"Abbrechen", "Datei umwandeln …"}},
      {"field never dragged", {}, {}, {"Schwebendes Feld wieder oben in die Mitte", "Abbrechen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusMenu menu = buildStatusMenu(c.state);
    for (const std::string& t : c.present) EXPECT_NE(find(menu, t), nullptr) << t;
    for (const std::string& t : c.absent) EXPECT_EQ(find(menu, t), nullptr) << t;
  }
  const StatusMenu menu = buildStatusMenu(recording);
  EXPECT_EQ(find(menu, "Abbrechen")->key, "Esc");
  EXPECT_EQ(find(menu, "Abbrechen")->action, StatusAction::cancelFromMenu);
}

TEST(StatusMenu, EnterCannotBeFlippedWhilePastingIsOff) {
  StatusMenuState off;
  off.autoPaste = false;
  // Set because Enter is unchecked by default: the mark must survive while pasting is off, and
  // only the action goes away.
  off.pressEnter = true;
  const StatusMenu menu = buildStatusMenu(off);
  EXPECT_FALSE(find(menu, "Einfügen")->checked);
  EXPECT_TRUE(find(menu, "Enter")->checked);
  EXPECT_FALSE(find(menu, "Enter")->action.has_value());
}

TEST(StatusMenu, TheShapeSubmenuChecksTheShapeInUse) {
  struct Case {
    const char* name;
    std::string layout;
    bool minimized;
    std::vector<bool> checks;  // Gross, Mini, Hochkant, Minimiert
  };
  // Exactly one mark is expected per state. In the last case the layout is still "square", yet
  // only the fourth entry is checked: being minimised outranks the layout.
  const std::vector<Case> cases = {
      {"wide", "wide", false, {true, false, false, false}},
      {"square", "square", false, {false, true, false, false}},
      {"tall", "tall", false, {false, false, true, false}},
      {"minimised", "square", true, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusMenuState s;
    s.hudLayout = c.layout;
    s.hudMinimized = c.minimized;
    const StatusMenu menu = buildStatusMenu(s);
    const Entry* shapes = find(menu, "Form des Feldes");
    // Fatal, like the size check below, because the lines after them dereference the entry and
    // index up to 3.
    ASSERT_NE(shapes, nullptr);
    EXPECT_EQ(shapes->kind, Entry::Kind::submenu);
    ASSERT_EQ(shapes->submenu.size(), 4u);
    // The marks are compared as a whole row, so a second mark fails the test just as a missing one
    // does.
    std::vector<bool> checks;
    for (const Entry& e : shapes->submenu) checks.push_back(e.checked);
    EXPECT_EQ(checks, c.checks);
    // The values are the same strings the state takes as its layout. The fourth entry has a
    // different action, since minimising is a switch apart from the layout.
    EXPECT_EQ(shapes->submenu[0].value, "wide");
    EXPECT_EQ(shapes->submenu[1].value, "square");
    EXPECT_EQ(shapes->submenu[2].value, "tall");
    EXPECT_EQ(shapes->submenu[1].action, StatusAction::pickShape);
    EXPECT_EQ(shapes->submenu[3].title, "Minimiert (schmale Leiste)");
    EXPECT_EQ(shapes->submenu[3].action, StatusAction::toggleMinimized);
  }
}

TEST(StatusMenu, TheStatusLineByPhase) {
  struct Case {
    Kind phase;
    double elapsed;
    int queued;
    const char* line;
  };
  // 59.9 must give 0:59 where rounding would give 1:00. A queue changes the line for idle and
  // result, and its length is not shown: 1 and 3 read the same.
  const std::vector<Case> cases = {
      {Kind::downloadingModel, 0, 0, "Wird eingerichtet …"},
      {Kind::recording, 42, 0, "Aufnahme läuft · 0:42"},
      {Kind::recording, 59.9, 0, "Aufnahme läuft · 0:59"},
      {Kind::recording, 60.0, 0, "Aufnahme läuft · 1:00"},
      {Kind::transcribing, 0, 0, "Wird umgewandelt …"},
      {Kind::error, 0, 0, "Das hat nicht geklappt"},
      {Kind::idle, 0, 0, "Bereit"},
      {Kind::result, 0, 0, "Bereit"},
      {Kind::idle, 0, 1, "Wandelt noch um"},
      {Kind::result, 0, 3, "Wandelt noch um"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(menuStatusLine(c.phase, c.elapsed, c.queued), c.line);
  }
}

}  // namespace
}  // namespace quindle::app
