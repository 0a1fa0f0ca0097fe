// Where a finished text goes, on a scripted model and the fake desktop on a virtual clock: the countdown
// rules, the roads that only copy and what they say, the one question per build, the text held for the
// target list, and a held text placed where the user picked.
#include <gtest/gtest.h>

#include "app/controller/DictationController.h"
#include "app/targets/DictationTarget.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;
using Uuid = platform::uuid::Uuid;

std::shared_ptr<const DictationTarget> window(int pid, std::string title) {
  DictationTarget t;
  t.pid = pid;
  t.appName = "Editor";
  t.windowTitle = std::move(title);
  return std::make_shared<const DictationTarget>(std::move(t));
}

class Delivery : public fakes::Controller {
 public:
  // A dictation recorded and converted; `left` is what remains of its countdown when the text arrives
  // (nullopt: no countdown); `meanwhile` runs while it converts.
  void finish(const std::string& text, std::optional<double> left = 2.0, const std::function<void()>& meanwhile = {}) {
    model->setPhase(Phase::recording());
    model->setPhase(Phase::transcribing());
    if (meanwhile) meanwhile();
    f().countdownEnd.reset();
    if (left) f().countdownEnd = scheduler.now() + seconds(*left);
    model->entry = Uuid::random();
    model->statuses.clear();
    field.forget();
    logs.clear();
    model->setPhase(Phase::result(text));
  }
  void wait(double secs) { scheduler.advance(seconds(secs)); }
  [[nodiscard]] std::optional<std::string> lastStatus() const {
    if (model->statuses.empty()) return std::nullopt;
    return model->statuses.back().second;
  }
  [[nodiscard]] bool loggedPrefix(std::string_view prefix) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
};

TEST_F(Delivery, TheCountdownDecidesWhenTheTextIsPasted) {
  struct Case {
    const char* name;
    std::optional<double> left;
    bool sendNow;
    double pasteAt;  // seconds after the result
    const char* waited;
    bool countdownField;
  };
  const std::vector<Case> cases = {
      {"10 s ahead: at most 3 s", 10.0, false, 3.0, "3.0", true},
      {"2.6 s ahead", 2.6, false, 2.6, "2.6", true},
      {"0.2 s ahead", 0.2, false, 0.15, "0.0", false},
      {"exactly 0.3 s ahead", 0.3, false, 0.15, "0.0", false},
      {"already passed", -1.0, false, 0.15, "0.0", false},
      {"no countdown", std::nullopt, false, 0.15, "0.0", false},
      {"send now with 2 s left", 2.0, true, 0.15, "0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = fakes::Desk{};
    launch();
    const auto before = scheduler.now();
    finish("Hallo Welt", c.left, [&] { f().sendNow = c.sendNow; });
    if (c.countdownField) {
      ASSERT_FALSE(field.shows.empty());
      EXPECT_EQ(field.last().title, "Text ist fertig");
      ASSERT_TRUE(f().countdownEnd.has_value());
      EXPECT_EQ(*f().countdownEnd, before + seconds(c.pasteAt));
      EXPECT_NE(f().pendingPaste, 0u);
    } else {
      EXPECT_EQ(f().pendingPaste, 0u);
    }
    wait(c.pasteAt - 0.01);
    EXPECT_TRUE(desk.pasted.empty());
    wait(0.02);
    EXPECT_EQ(desk.pasted, std::vector<std::string>{"Hallo Welt"});
    EXPECT_TRUE(logged(std::string("result auto-pasted at cursor (waited ") + c.waited +
                       "s for countdown, focus: textField(\"AXTextField\"))"));
    EXPECT_FALSE(f().countdownEnd.has_value());
    EXPECT_FALSE(f().unplaced.has_value());
    EXPECT_EQ(lastStatus(), c.sendNow ? "eingefügt und Enter gedrückt" : "eingefügt");
    wait(0.4);
    EXPECT_EQ(desk.returns, c.sendNow ? 1 : 0);
  }
}

// A paste at once waits for the keys that ended the dictation to be up (a chord sent while the user's Ctrl is
// down would become another chord), counted from their release when it is seen, and not at all when the
// keyboard shows nothing down.
TEST_F(Delivery, APasteAtOnceWaitsOnlyWhileTheEndingKeysMayStillBeDown) {
  enum class End { hold, hotKey, returnWithHold };
  struct Case {
    const char* name;
    End end;
    double releasedBefore;        // seconds from the end of the recording to the result
    std::optional<bool> keyDown;  // the keyboard's answer; nullopt: it cannot be asked
    double pasteAt;               // seconds after the result
  };
  const std::vector<Case> cases = {
      {"hold let go long before, keyboard unknown", End::hold, 1.0, std::nullopt, 0},
      {"hold let go 0.05 s before, keyboard unknown", End::hold, 0.05, std::nullopt, 0.10},
      {"hold let go 0.05 s before, a key down", End::hold, 0.05, true, 0.10},
      {"hold let go 0.05 s before, nothing down", End::hold, 0.05, false, 0},
      {"hot key, keyboard unknown", End::hotKey, 1.0, std::nullopt, 0.15},
      {"hot key, its keys still down", End::hotKey, 1.0, true, 0.15},
      {"hot key, nothing down", End::hotKey, 1.0, false, 0},
      // The hold key let go after Return ended the recording ends nothing and is no release of the ending keys.
      {"Return with the hold key, keyboard unknown", End::returnWithHold, 1.0, std::nullopt, 0.15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = fakes::Desk{};
    desk.keysDown = c.keyDown;
    launch();
    switch (c.end) {
      case End::hold:
        delegate->holdStarted();
        wait(1);
        delegate->holdEnded();
        break;
      case End::hotKey:
        delegate->hotKeyPressed();
        wait(1);
        delegate->hotKeyPressed();
        break;
      case End::returnWithHold:
        delegate->holdStarted();
        wait(1);
        delegate->toggleKey(36);
        delegate->holdEnded();
        break;
    }
    ASSERT_TRUE(model->phase().kind == Kind::transcribing);
    wait(c.releasedBefore);
    f().countdownEnd.reset();
    model->setPhase(Phase::result("sofort"));
    if (c.pasteAt > 0) {
      wait(c.pasteAt - 0.01);
      EXPECT_TRUE(desk.pasted.empty());
    }
    wait(c.pasteAt > 0 ? 0.02 : 0);
    EXPECT_EQ(desk.pasted, std::vector<std::string>{"sofort"});
  }
}

// GNOME takes a new clipboard up before a paste may follow: the paste waits for that without holding the
// loop, and the wait for the ending keys still counts from their release.
TEST_F(Delivery, APasteAtOnceWaitsUntilTheDesktopTookTheClipboardUp) {
  struct Case {
    const char* name;
    double releasedBefore;  // seconds from the end of the recording to the result
    double takenAfter;      // seconds from the result to the desktop's read
    double pasteAt;         // seconds after the result
  };
  const std::vector<Case> cases = {
      {"let go long before, taken at once", 1.0, 0, 0},
      {"let go long before, taken late", 1.0, 0.2, 0.2},
      {"let go 0.05 s before, taken before the keys' wait ends", 0.05, 0.02, 0.10},
      {"let go 0.05 s before, taken after the keys' wait", 0.05, 0.3, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = fakes::Desk{};
    desk.takesClipboardUp = true;
    launch();
    delegate->holdStarted();
    wait(1);
    delegate->holdEnded();
    wait(c.releasedBefore);
    f().countdownEnd.reset();
    model->setPhase(Phase::result("übernommen"));
    ASSERT_EQ(desk.takings.size(), 1u);
    wait(c.takenAfter);
    EXPECT_TRUE(desk.pasted.empty()) << "pasted before the desktop took the clipboard up";
    desk.takings.front()();
    if (c.pasteAt > c.takenAfter) {
      wait(c.pasteAt - c.takenAfter - 0.01);
      EXPECT_TRUE(desk.pasted.empty());
      wait(0.02);
    } else {
      wait(0);
    }
    EXPECT_EQ(desk.pasted, std::vector<std::string>{"übernommen"});
  }
}

TEST_F(Delivery, TheReleaseOfAnEarlierHoldDoesNotSpeedUpTheNextDictation) {
  launch();
  delegate->holdStarted();
  wait(1);
  delegate->holdEnded();
  // Let go long before its text is ready: pasted at once.
  wait(1);
  f().countdownEnd.reset();
  model->setPhase(Phase::result("erstes"));
  wait(0);
  ASSERT_EQ(desk.pasted.size(), 1u);
  // The hot key's keys are down at its press, whenever the hold key was let go.
  delegate->hotKeyPressed();
  wait(1);
  delegate->hotKeyPressed();
  f().countdownEnd.reset();
  model->setPhase(Phase::result("zweites"));
  wait(0.14);
  EXPECT_EQ(desk.pasted.size(), 1u);
  wait(0.02);
  EXPECT_EQ(desk.pasted, (std::vector<std::string>{"erstes", "zweites"}));
}

TEST_F(Delivery, EscDropsOnlyTheCountdownPaste) {
  launch();
  finish("mit Countdown", 2.0);
  ASSERT_NE(f().pendingPaste, 0u);
  delegate->cancelFromField();
  wait(5);
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_EQ(lastStatus(), "verworfen, nicht eingefügt");

  finish("gleich", 0.2);
  delegate->cancelFromField();
  wait(0.2);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"gleich"});
}

TEST_F(Delivery, ACapturedPlaceIsServedAtOnceAndCheckedFirst) {
  settings.targetMode.set("auto");
  launch();
  finish("ans Ziel", 2.0, [&] { f().target = window(100, "W"); });
  wait(0.2);
  ASSERT_EQ(desk.checks.size(), 1u);
  EXPECT_TRUE(desk.pasted.empty());
  desk.answer(true);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"ans Ziel"});
}

TEST_F(Delivery, APausedPasteOnlyCopies) {
  launch();
  finish("pausiert", 2.0, [&] { f().pasteHeld = true; });
  wait(5);
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_EQ(lastStatus(), "nur kopiert");
  EXPECT_EQ(field.last().title, "Kopiert, nicht eingefügt");
  EXPECT_TRUE(logged("result copied only (auto-paste held by user)"));
}

TEST_F(Delivery, WithoutPastingTheTextIsCopiedWithANoteSayingWhy) {
  struct Case {
    const char* name;
    bool autoPaste;
    bool trusted;
    const char* icon;
    const char* title;
    double hide;
    const char* line;
    bool setup;
  };
  const std::vector<Case> cases = {
      {"auto-paste off", false, true, "edit-paste", "Kopiert", 4.2, "result via HUD, copy only", false},
      {"auto-paste off, no permission", false, false, "edit-paste", "Kopiert", 4.2, "result via HUD, copy only", false},
      {"no permission", true, false, "dialog-warning", "Nicht eingefügt", 15.0,
       "result copy only: Bedienungshilfen missing → setup window", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)defaults.set("axOnboardingBuild", platform::json::Value(*build));
    settings.autoPaste.set(c.autoPaste);
    trusted = c.trusted;
    launch();
    windowShows = 0;
    finish("kopiert");
    EXPECT_EQ(lastStatus(), "kopiert, nicht eingefügt");
    EXPECT_FALSE(f().countdownEnd.has_value());
    EXPECT_EQ(field.last().icon, c.icon);
    EXPECT_EQ(field.last().title, c.title);
    EXPECT_EQ(field.last().autoHideAfter, c.hide);
    EXPECT_EQ(field.last().action.has_value(), c.setup);
    EXPECT_TRUE(logged(c.line));
    ASSERT_TRUE(f().unplaced.has_value());
    EXPECT_EQ(f().unplaced->text, "kopiert");
    // The setup window follows 1.2 s later, once in this run.
    wait(1.1);
    EXPECT_EQ(windowShows, 0);
    wait(0.2);
    EXPECT_EQ(windowShows, c.setup ? 1 : 0);
    EXPECT_EQ(logged("paste setup opened (settings + Bedienungshilfen)"), c.setup);
    finish("noch einmal");
    wait(5);
    EXPECT_EQ(windowShows, c.setup ? 1 : 0);
    EXPECT_TRUE(desk.pasted.empty());
  }
}

TEST_F(Delivery, ThePermissionNoteOpensTheSetupWhenTapped) {
  (void)defaults.set("axOnboardingBuild", platform::json::Value(*build));
  trusted = false;
  launch();
  windowShows = 0;
  finish("kopiert");
  ASSERT_TRUE(field.last().onTap);
  EXPECT_EQ(field.last().action, "Jetzt einrichten");
  EXPECT_EQ(field.last().subtitle, "Einfügen braucht einen X11-Bildschirm · Text ist kopiert");
  field.last().onTap();
  EXPECT_EQ(windowShows, 1);
}

TEST_F(Delivery, TheQuestionIsAskedOncePerBuildAndItsBuildIsStoredFirst) {
  struct Case {
    const char* name;
    std::optional<std::string> build;
    bool accept;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"a build, declined", "417", false, "417"},
      {"a build, accepted", "417", true, "417"},
      {"no build number", std::nullopt, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)defaults.remove("axOnboardingBuild");
    settings.autoPaste.set(true);
    trusted = false;
    build = c.build;
    questions.clear();
    answer = c.accept;
    launch();
    finish("erstes");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(storedWhenAsked, c.stored);
    EXPECT_EQ(questions[0].message, "Fertigen Text automatisch einfügen lassen?");
    EXPECT_EQ(questions[0].accept, "Ja, Einstellungen öffnen");
    EXPECT_EQ(questions[0].decline, "Nein, nur kopieren");
    EXPECT_EQ(field.shows.size(), 1u);
    EXPECT_EQ(field.last().title, "Kopiert");
    EXPECT_FALSE(lastStatus().has_value());
    EXPECT_TRUE(logged("AX onboarding dialog shown"));
    EXPECT_TRUE(logged(c.accept ? "AX onboarding → user chose pasting, nothing to open on this desktop"
                                : "AX onboarding → user chose copy-only"));
    EXPECT_EQ(settings.autoPaste.get(), c.accept);

    // Asked once for this build, also after a restart.
    launch();
    finish("zweites");
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(lastStatus(), "kopiert, nicht eingefügt");
  }
}

TEST_F(Delivery, AResultWaitsForTheTargetListOpenForItsDictation) {
  settings.targetMode.set("auto");
  launch();
  desk.pickerShown = true;
  finish("wartet", 2.0, [&] { f().pickerSlot = f().currentSlot; });
  EXPECT_TRUE(f().heldForPicker);
  EXPECT_EQ(lastStatus(), "wartet auf die Zielwahl");
  EXPECT_EQ(field.last().icon, "scope");
  EXPECT_EQ(field.last().subtitle, "Wähl das Ziel in der Liste · der Text kommt sofort dorthin");
  EXPECT_FALSE(f().countdownEnd.has_value());
  EXPECT_TRUE(logged("result held: the target list is open, waiting for the choice"));
  wait(10);
  EXPECT_TRUE(desk.pasted.empty());

  // The list open for another dictation: the ordinary road, the text still remembered.
  f().heldForPicker = false;
  finish("normal", 0.0, [&] { f().pickerSlot = Uuid::random(); });
  EXPECT_FALSE(f().heldForPicker);
  ASSERT_TRUE(f().unplaced.has_value());
  wait(0.2);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"normal"});
}

TEST_F(Delivery, APickedCursorGetsTheHeldTextThenReturn) {
  settings.pressEnter.set(true);
  launch();
  finish("gewählt", 2.0, [&] { f().pasteHeld = true; });
  const auto entry = model->entry;
  desk.clipboard = "etwas anderes";
  delegate->placeUnplaced(nullptr);
  EXPECT_EQ(desk.clipboard, "gewählt");
  EXPECT_EQ(field.last().title, "Eingefügt");
  EXPECT_TRUE(logged("picked «wo der Cursor blinkt» for a finished text → pasting at the cursor"));
  EXPECT_FALSE(f().unplaced.has_value());
  wait(0.14);
  EXPECT_TRUE(desk.pasted.empty());
  // No status ahead of the facts: a kill before the paste must not leave "eingefügt" behind.
  EXPECT_TRUE(model->statuses.empty() || model->statuses.back().second != "eingefügt");
  wait(0.02);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"gewählt"});
  EXPECT_EQ(model->statuses.back(), std::make_pair(entry, std::string("eingefügt")));
  EXPECT_TRUE(logged("picked text pasted at the cursor"));
  wait(0.38);
  EXPECT_EQ(desk.returns, 0);
  wait(0.02);
  EXPECT_EQ(desk.returns, 1);
  EXPECT_FALSE(logged("Enter pressed after paste"));

  // Nothing left to place: nothing happens.
  field.forget();
  delegate->placeUnplaced(nullptr);
  wait(1);
  EXPECT_EQ(desk.pasted.size(), 1u);
  EXPECT_EQ(field.calls(), 0u);
}

TEST_F(Delivery, APickedCursorWaitsOnlyWhileTheKeyOfThePickMayBeDown) {
  for (const bool keyDown : {true, false}) {
    SCOPED_TRACE(keyDown ? "a key down" : "nothing down");
    desk = fakes::Desk{};
    desk.keysDown = keyDown;
    launch();
    // The hold key let go long before the pick: the pick's own key is the one that may be down.
    delegate->holdStarted();
    wait(1);
    delegate->holdEnded();
    f().pasteHeld = true;
    model->setPhase(Phase::result("gewählt"));
    wait(1);
    ASSERT_TRUE(f().unplaced.has_value());
    delegate->placeUnplaced(nullptr);
    if (keyDown) {
      wait(0.14);
      EXPECT_TRUE(desk.pasted.empty());
      wait(0.02);
    } else {
      wait(0);
    }
    EXPECT_EQ(desk.pasted, std::vector<std::string>{"gewählt"});
  }
}

TEST_F(Delivery, APickedTextGoesToItsPlaceOrStaysCopied) {
  launch();
  finish("dorthin", 2.0, [&] { f().pasteHeld = true; });
  delegate->placeUnplaced(window(100, "W"));
  EXPECT_TRUE(logged("picked target for a finished text → delivering to «Editor · W»"));
  desk.capturedLatest(std::nullopt);
  EXPECT_EQ(field.last().title, "Kommt in «Editor · W»");
  desk.reached(true);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"dorthin"});
  EXPECT_EQ(model->statuses.back(), std::make_pair(model->entry, std::string("eingefügt in Editor · W")));
  desk.pasted.clear();

  finish("ohne Erlaubnis", 2.0, [&] { f().pasteHeld = true; });
  trusted = false;
  const int shown = windowShows;
  delegate->placeUnplaced(nullptr);
  wait(1);
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_EQ(lastStatus(), "kopiert, nicht eingefügt");
  EXPECT_EQ(field.last().title, "Nicht eingefügt");
  EXPECT_TRUE(logged("picked target, but Bedienungshilfen missing → text only copied"));
  EXPECT_EQ(windowShows, shown);
  trusted = true;

  // A clipboard that does not read back: nothing is sent, and the status says so.
  finish("verloren", 2.0, [&] { f().pasteHeld = true; });
  desk.pasteWorks = false;
  settings.pressEnter.set(true);
  delegate->placeUnplaced(nullptr);
  wait(1);
  EXPECT_EQ(lastStatus(), "kopiert, nicht eingefügt");
  EXPECT_EQ(desk.returns, 0);
}

TEST_F(Delivery, TheApplicationInFrontIsWokenWhenAConversionStartsThatWillBePasted) {
  launch();
  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  EXPECT_EQ(desk.wakes, 1);
  settings.autoPaste.set(false);
  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  EXPECT_EQ(desk.wakes, 1);
}

TEST_F(Delivery, AHeldTextForTheSamePlaceIsJoinedInFront) {
  launch();
  finish("danach", 0.0, [&] { f().carry = Carry{"davor", nullptr}; });
  EXPECT_TRUE(model->called("prepend davor"));
  EXPECT_TRUE(logged("held text joined in front of this dictation, one prompt"));
}

// A display whose server takes no synthetic keys: the text is not taken to a captured place nor pasted; the
// field says that pasting cannot work here and why, with the setup, which opens once in the run; the hints
// never promise a paste.
TEST_F(Delivery, WhereTheDisplayTakesNoKeysTheNoteSaysWhyAndOffersTheSetup) {
  (void)defaults.set("axOnboardingBuild", platform::json::Value(*build));
  desk.pasteUnavailable = "display :5 has no XTEST extension";
  for (const char* mode : {"cursor", "auto"}) {
    SCOPED_TRACE(mode);
    settings.targetMode.set(mode);
    launch();
    windowShows = 0;
    EXPECT_EQ(delegate->pasteHint(), "Danach mit Strg+V einfügen");
    finish("nur kopiert", 2.0, [&] { f().target = std::make_shared<const DictationTarget>(DictationTarget{}); });
    EXPECT_TRUE(desk.pasted.empty());
    EXPECT_TRUE(desk.checks.empty()) << "the place is not looked for";
    EXPECT_TRUE(desk.raises.empty()) << "nor gone to";
    EXPECT_EQ(lastStatus(), "kopiert, nicht eingefügt");
    EXPECT_EQ(field.last().title, "Nicht eingefügt");
    EXPECT_EQ(field.last().subtitle,
              "Dieser X-Server nimmt keine Tasten von Programmen an (XTEST fehlt) · Text ist kopiert");
    EXPECT_TRUE(field.last().action.has_value());
    EXPECT_TRUE(logged("result copy only: display :5 has no XTEST extension → setup window"));
    wait(1.3);
    EXPECT_EQ(windowShows, 1);
    finish("noch einmal");
    wait(5);
    EXPECT_EQ(windowShows, 1) << "once a run";
  }
}

}  // namespace
}  // namespace quindle::app
