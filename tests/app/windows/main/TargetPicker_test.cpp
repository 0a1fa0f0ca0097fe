// The target chip and its menu: the label for each kind of target, the sessions in the menu and the
// submenu of older ones, the check mark, the order in which a choice is stored, and the sessions read
// again when the pointer enters the chip.
#include "app/windows/main/TargetPicker.h"

#include <gtest/gtest.h>
#include <QEnterEvent>

#include "app/model/Settings.h"
#include "app/windows/main/ThemedLabel.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

// For a count of 3 the ids run from local_0 to local_2 and the titles from "Sitzung 0" to "Sitzung
// 2". The third value falls by one per entry from 1000, so the list is already in descending order
// of it; a count of 0 gives an empty list.
std::vector<ClaudeSessions::Session> numbered(int count) {
  std::vector<ClaudeSessions::Session> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({"local_" + std::to_string(i), "Sitzung " + std::to_string(i), 1000.0 - i, 0});
  }
  return out;
}

TEST(TargetLabelTest, EachKindOfTargetHasItsLabel) {
  struct Case {
    const char* mode;
    const char* title;
    const char* text;
    bool localised;
  };
  // The title "alt" in the first two rows must not show: these modes have fixed labels, whatever
  // title is stored. Any other mode counts as a session, even "irgendwas", and shows its title, or
  // the general label when the title is empty.
  const Case cases[] = {
      {"auto", "alt", "Wo die Aufnahme beginnt", true},
      {"cursor", "alt", "Wo der Cursor blinkt", true},
      {"local_abc", "Mein Projekt", "Mein Projekt", false},
      {"local_abc", "", "Claude-Sitzung", true},
      {"irgendwas", "", "Claude-Sitzung", true},
      {"Auto", "Titel", "Titel", false},  // compared exactly: not the automatic mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const TargetLabel label = targetLabel(c.mode, c.title);
    EXPECT_EQ(label.text, c.text);
    EXPECT_EQ(label.localised, c.localised);
  }
}

TEST(TargetMenuTest, TwelveSessionsInTheMenuAndTheRestInTheOlderSubmenu) {
  const TargetMenu twelve = targetMenu("auto", true, numbered(12));
  EXPECT_EQ(twelve.sessions.size(), 12u);
  EXPECT_TRUE(twelve.older.empty());

  // The chosen session is the thirteenth, so its mark has to follow it into the submenu while the
  // twelve entries above stay unmarked.
  const TargetMenu thirteen = targetMenu("local_12", true, numbered(13));
  ASSERT_EQ(thirteen.sessions.size(), 12u);
  ASSERT_EQ(thirteen.older.size(), 1u);
  EXPECT_EQ(thirteen.older[0].mode, "local_12");
  EXPECT_TRUE(thirteen.older[0].on);
  for (const TargetMenuEntry& entry : thirteen.sessions) EXPECT_FALSE(entry.on);
  EXPECT_FALSE(thirteen.places[0].on);

  // A chosen session that is no longer in the list marks no entry, rather than some other session.
  const TargetMenu missing = targetMenu("local_weg", true, numbered(3));
  for (const TargetMenuEntry& entry : missing.sessions) EXPECT_FALSE(entry.on);

  // Three sessions are handed in, yet none may come out; the cursor, the second of the places,
  // keeps its mark.
  const TargetMenu notInstalled = targetMenu("cursor", false, numbered(3));
  EXPECT_FALSE(notInstalled.sessionsShown);
  EXPECT_TRUE(notInstalled.sessions.empty());
  EXPECT_TRUE(notInstalled.places[1].on);
}

class TargetChipTest : public ::testing::Test, public testing_windows::MainFixture {};

TEST_F(TargetChipTest, ChoosingASessionStoresItsTitleBeforeTheMode) {
  // Each change of the mode records the title stored at that moment. Were the mode stored first,
  // the observer would record the title from before the choice.
  std::vector<std::string> titlesSeen;
  const Subscription watch = settings.targetMode.observe(
      [this, &titlesSeen](const std::string&) { titlesSeen.push_back(settings.targetTitle.get()); });
  sessions = numbered(2);
  TargetChip chip(models);
  chip.reloadSessions();
  QMenu& menu = chip.menu();
  QAction* second = nullptr;
  for (QAction* action : menu.actions()) {
    if (action->text() == "Sitzung 1") second = action;
  }
  // Stops the test here if the entry is absent, since the next line would call through a null
  // pointer.
  ASSERT_NE(second, nullptr);
  second->trigger();
  EXPECT_EQ(settings.targetMode.get(), "local_1");
  // One record means that the choice wrote the mode once and that observing alone reported
  // nothing.
  ASSERT_EQ(titlesSeen.size(), 1u);
  EXPECT_EQ(titlesSeen[0], "Sitzung 1");
  EXPECT_EQ(chip.labelText(), "Sitzung 1");

  // The cursor leaves the stored title in place; the chip shows the cursor's label.
  for (QAction* action : chip.menu().actions()) {
    if (action->text() == uiText("Wo der Cursor gerade blinkt")) action->trigger();
  }
  EXPECT_EQ(settings.targetMode.get(), "cursor");
  EXPECT_EQ(settings.targetTitle.get(), "Sitzung 1");
  EXPECT_EQ(chip.labelText(), uiText("Wo der Cursor blinkt"));
}

TEST_F(TargetChipTest, TheMenuShowsTheCheckMarkAndTheOlderSubmenu) {
  sessions = numbered(13);
  settings.targetMode.set("local_0");
  TargetChip chip(models);
  chip.reloadSessions();
  QMenu& menu = chip.menu();
  // Counts the menu's top level only, places and sessions together, so a second mark on a place
  // would fail too.
  int checked = 0;
  QMenu* older = nullptr;
  for (QAction* action : menu.actions()) {
    if (action->isChecked()) ++checked;
    if (action->menu() != nullptr) older = action->menu();
  }
  EXPECT_EQ(checked, 1);
  ASSERT_NE(older, nullptr);
  // Thirteen sessions less the twelve in the menu leave one, which is the number in the title.
  EXPECT_EQ(older->title(), uiText("Ältere Sitzungen (%1)", {"1"}));
  ASSERT_EQ(older->actions().size(), 1);
  EXPECT_EQ(older->actions()[0]->text(), "Sitzung 12");

  // The menu is asked for again because it has to follow the present state: without the
  // installation the submenu must be gone, though the chip still lives.
  claudeInstalled = false;
  for (QAction* action : chip.menu().actions()) EXPECT_EQ(action->menu(), nullptr);
}

TEST_F(TargetChipTest, SessionsAreReadAgainWhenThePointerEnters) {
  TargetChip chip(models);
  EXPECT_TRUE(chip.sessions().empty());
  sessions = numbered(4);
  // sendEvent delivers the event before it returns, so the test needs neither a real pointer nor a
  // running event loop.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&chip, &enter);
  EXPECT_EQ(chip.sessions().size(), 4u);
}

}  // namespace
}  // namespace quindle::app
