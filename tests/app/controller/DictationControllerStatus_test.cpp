// The tray icon's clicks and the status menu's actions, on a scripted model: what a left click does in each
// situation, when the menu opens and what it is built from, the pause of a coming paste, and each action.
#include <gtest/gtest.h>

#include "app/controller/DictationController.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;

// Exact match on the title, first hit wins. The pointer goes into the menu passed in, so it is
// good only as long as that menu is. Tests use nullptr to show that an entry is not offered.
const StatusMenuEntry* find(const StatusMenu& menu, const std::string& title) {
  for (const StatusMenuEntry& e : menu) {
    if (e.title == title) return &e;
  }
  return nullptr;
}

// Plays the desktop's part by calling the tray's callbacks directly. A test must launch with a
// tray before click() or choose(), because both go through the tray pointer without checking it.
class Status : public fakes::Controller {
 public:
  // True takes the path logged as "status click: right", which opens the menu; false is the plain
  // left click.
  void click(bool menu = false) { tray->onClick(menu); }
  void choose(StatusAction action, std::optional<std::string> value = std::nullopt) {
    tray->onMenuAction(action, value);
  }
};

// Both clicks run against one launch, so the menu count staying at 1 after the second shows that
// the left click built no menu, while the phase shows it started a recording instead.
TEST_F(Status, ARightClickOrACtrlClickOpensTheMenuALeftClickNever) {
  launch();
  click(true);
  EXPECT_EQ(tray->menus.size(), 1u);
  EXPECT_TRUE(logged("status click: right"));
  EXPECT_EQ(model->phase().kind, Kind::idle);

  click();
  EXPECT_EQ(tray->menus.size(), 1u);
  EXPECT_TRUE(logged("status click: left"));
  EXPECT_EQ(model->phase().kind, Kind::recording);
}

// One fixture serves all cases: each round launches anew, brings the model into its situation,
// clicks once, and compares the phase and the last field drawn.
TEST_F(Status, ALeftClickInEachSituation) {
  struct Case {
    const char* name;
    std::function<void(Status&)> given;
    Kind phase;                        // afterwards
    std::optional<std::string> title;  // of the field drawn, none: no field
    // Compared only when a title is given. With a title, nullopt means that the field is shown
    // without a time to hide itself, as after stopping a recording.
    std::optional<double> hide;
  };
  const std::vector<Case> cases = {
      {"idle: starts a recording and shows it", [](Status&) {}, Kind::recording, "Aufnahme läuft", 4.0},
      {"idle with the main window in use: records without a field", [](Status& t) { t.windowInUse = true; },
       Kind::recording, std::nullopt, std::nullopt},
      {"recording: stops it", [](Status& t) { t.model->setPhase(Phase::recording()); }, Kind::transcribing,
       "Wird umgewandelt …", std::nullopt},
      {"downloading the model", [](Status& t) { t.model->setPhase(Phase::downloadingModel(0.3)); },
       Kind::downloadingModel, "Wird eingerichtet …", 2.0},
      {"converting without a countdown",
       [](Status& t) {
         // Cleared before the phase changes, so that it already holds when the controller sees the
         // conversion begin.
         t.model->ready = false;
         t.model->setPhase(Phase::recording());
         t.model->setPhase(Phase::transcribing());
       },
       Kind::transcribing, "Wird noch umgewandelt …", 1.6},
      {"a failed dictation: starts anew", [](Status& t) { t.model->setPhase(Phase::error("x")); }, Kind::recording,
       "Aufnahme läuft", 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with the main window in use sets this on the shared fixture; without the reset the
    // later cases would inherit it.
    windowInUse = false;
    launch();
    c.given(*this);
    // Planted so that a click which starts a recording has something to clear; the check at the
    // end of the loop looks for that.
    f().holdDictation = true;
    // Comes after the situation is set up, since those phase changes may draw too: what is
    // recorded from here on stems from the click.
    field.forget();
    click();
    EXPECT_EQ(model->phase().kind, c.phase);
    if (!c.title) {
      EXPECT_TRUE(field.shows.empty());
      continue;
    }
    ASSERT_FALSE(field.shows.empty());
    EXPECT_EQ(field.last().title, *c.title);
    EXPECT_EQ(field.last().autoHideAfter, c.hide);
    if (c.phase == Kind::recording) {
      EXPECT_FALSE(f().holdDictation);
    }
  }
}

// The same click works as a switch while a text waits: the first holds the paste and dismisses the
// tip, the second lets it go on. The phase stays at result throughout, so neither click counts as
// a start.
TEST_F(Status, ALeftClickPausesAndResumesAWaitingPaste) {
  launch();
  model->setPhase(Phase::result("fertig"));
  textWaitsForPaste();
  click();
  EXPECT_TRUE(f().pasteHeld);
  EXPECT_TRUE(f().holdTip.dismissed);
  EXPECT_TRUE(logged("auto-paste HELD for this dictation"));
  EXPECT_EQ(field.last().title, "Wird nur kopiert");
  click();
  EXPECT_FALSE(f().pasteHeld);
  EXPECT_TRUE(logged("auto-paste resumed for this dictation"));
  EXPECT_EQ(field.last().title, "Text ist fertig");
  EXPECT_EQ(model->phase().kind, Kind::result);  // no recording started
}

TEST_F(Status, ThePauseIsNotOfferedWhilePastingIsImpossible) {
  // Each round blocks pasting in exactly one way: false turns the setting off with the permission
  // granted, true turns the setting on with the permission missing.
  for (const bool autoPaste : {false, true}) {
    SCOPED_TRACE(autoPaste ? "no permission" : "auto-paste off");
    trusted = !autoPaste;
    settings.autoPaste.set(autoPaste);
    launch();
    model->setPhase(Phase::recording());
    model->setPhase(Phase::transcribing());
    click();
    EXPECT_FALSE(f().pasteHeld);
    click(true);
    EXPECT_EQ(find(tray->menus.back(), "Diesmal nicht einfügen (nur kopieren)"), nullptr);
  }
}

TEST_F(Status, TheMenuIsMadeFromTheStateOfTheMoment) {
  launch();
  model->setPhase(Phase::recording());
  // The elapsed time is set on the model and also sent as a tick; 42.3 seconds must read "0:42" in
  // the menu's heading.
  model->elapsedNow = 42.3;
  model->onTick(42.3);
  click(true);
  // A reference into the tray's list of menus, which the next right click extends; it is not used
  // after that, and the second menu gets its own reference.
  const StatusMenu& menu = tray->menus.back();
  EXPECT_NE(find(menu, "Aufnahme läuft · 0:42"), nullptr);
  EXPECT_NE(find(menu, "Aufnahme beenden"), nullptr);
  EXPECT_NE(find(menu, "Abbrechen"), nullptr);
  EXPECT_EQ(find(menu, "Letztes Diktat erneut umwandeln"), nullptr);

  model->setPhase(Phase::transcribing());
  model->setPhase(Phase::result("fertig"));
  // A kept text and kept samples, with the stored field position below, give the next menu its
  // entries for copying, converting again and moving the field back.
  model->lastText = "fertig";
  model->samplesKept = true;
  (void)defaults.set("hudTopLeft", platform::json::Value::array({10, 20}));
  click(true);
  const StatusMenu& later = tray->menus.back();
  EXPECT_NE(find(later, "Bereit"), nullptr);
  EXPECT_NE(find(later, "Letzten Text kopieren"), nullptr);
  EXPECT_NE(find(later, "Letztes Diktat erneut umwandeln"), nullptr);
  EXPECT_NE(find(later, "Schwebendes Feld wieder oben in die Mitte"), nullptr);

  // The reset removes the stored position rather than writing a new one, and the entry disappears
  // with it from the next menu.
  choose(StatusAction::resetFieldPosition);
  EXPECT_TRUE(logged("field position reset to top centre"));
  EXPECT_FALSE(defaults.object("hudTopLeft").has_value());
  click(true);
  EXPECT_EQ(find(tray->menus.back(), "Schwebendes Feld wieder oben in die Mitte"), nullptr);
}

TEST_F(Status, TheSwitchesAndTheAreas) {
  launch();
  // The expected values rest on the fixture's starting state: auto-paste on, press-enter off. Each
  // action flips its setting once.
  choose(StatusAction::toggleAutoPaste);
  EXPECT_FALSE(settings.autoPaste.get());
  EXPECT_TRUE(logged("auto-paste setting OFF (tray menu)"));
  choose(StatusAction::togglePressEnter);
  EXPECT_TRUE(settings.pressEnter.get());
  EXPECT_TRUE(logged("press-enter setting ON (tray menu)"));

  struct Area {
    StatusAction action;
    int tab;
  };
  // Each action must store its tab and show the window exactly once. Tab 1 appears twice because
  // the meeting action leads to the same area as the files.
  for (const Area& a :
       {Area{StatusAction::openFileArea, 1}, Area{StatusAction::openPagesArea, 2}, Area{StatusAction::openHistory, 3},
        Area{StatusAction::openSettings, 4}, Area{StatusAction::toggleMeeting, 1}}) {
    // Read anew in each round, since the count keeps growing over the loop.
    const int before = windowShows;
    choose(a.action);
    EXPECT_EQ(defaults.object("mainTab"), platform::json::Value(a.tab));
    EXPECT_EQ(windowShows, before + 1);
  }
  choose(StatusAction::openWindow);
  choose(StatusAction::copyLast);
  choose(StatusAction::retryLast);
  EXPECT_TRUE(model->called("copyResult"));
  EXPECT_TRUE(model->called("retryLastTranscription"));
}

TEST_F(Status, RecordingFromTheMenu) {
  launch();
  // One action moves idle to recording and recording to transcribing, then has no effect; ending
  // the conversion takes the separate cancel action, which must reach the model.
  choose(StatusAction::toggleFromMenu);
  EXPECT_EQ(model->phase().kind, Kind::recording);
  choose(StatusAction::toggleFromMenu);
  EXPECT_EQ(model->phase().kind, Kind::transcribing);
  choose(StatusAction::toggleFromMenu);  // converting: nothing
  EXPECT_EQ(model->phase().kind, Kind::transcribing);
  choose(StatusAction::cancelFromMenu);
  EXPECT_TRUE(model->called("cancelTranscription"));
}

TEST_F(Status, TheFieldsShapeFromTheMenu) {
  launch();
  choose(StatusAction::pickShape);  // no value: nothing
  EXPECT_TRUE(field.layouts.empty());
  EXPECT_EQ(field.calls(), 0u);

  choose(StatusAction::pickShape, "square");
  // Exactly one entry, so the choice without a value left no layout behind.
  EXPECT_EQ(field.layouts, std::vector<std::string>{"square"});
  EXPECT_EQ(field.last().title, "Bereit zum Diktieren");  // the hidden field comes up to show its shape

  // Drops the show caused by picking the shape, so that the empty list below speaks for minimising
  // alone.
  field.forget();
  choose(StatusAction::toggleMinimized);
  EXPECT_TRUE(settings.hudMinimized.get());
  EXPECT_TRUE(logged("field minimised to a bar"));
  EXPECT_EQ(field.redraws, 1);
  EXPECT_TRUE(field.shows.empty());  // already up: redrawn, not replaced
  choose(StatusAction::toggleMinimized);
  EXPECT_TRUE(logged("field expanded"));
}

TEST_F(Status, TheIdleFieldFromTheMenuShowsTheLabelOfThePlaceInFront) {
  launch();
  choose(StatusAction::showIdleField);
  EXPECT_EQ(field.last().title, "Bereit zum Diktieren");
  EXPECT_EQ(field.last().subtitle, "Hier klicken, Strg+Alt+. drücken oder Strg rechts halten");
  // Showing the idle field asks for one capture of the place in front, though no recording has
  // started.
  ASSERT_EQ(desk.captures.size(), 1u);
}

TEST_F(Status, WithoutATrayNothingReachesTheController) {
  // The false leaves the tray out, so its pointer stays null and click() or choose() must not be
  // used here; the delegate is there all the same.
  launch(3, false);
  EXPECT_EQ(tray, nullptr);
  delegate->showStatusMenu();  // no button: nothing pops up, nothing breaks
}

}  // namespace
}  // namespace quindle::app
