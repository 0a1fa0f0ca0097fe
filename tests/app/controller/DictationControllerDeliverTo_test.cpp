// The delivery into a captured place that is not in front, on the fake desktop and a virtual clock: the
// place the user is in taken first, the announcement, the paste once the place is in front, Return, the
// way back, the flag the away watch reads and its watchdog, and what history, field and log say on every
// road.
#include <gtest/gtest.h>

#include "app/controller/DictationController.h"
#include "app/targets/DictationTarget.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using Uuid = platform::uuid::Uuid;
using Target = std::shared_ptr<const DictationTarget>;

// Sets just the three fields the tests compare by; `bundleID` stays at its default, and a test
// that needs one adds it afterwards. App "A" with title "Brief" gets the label "A · Brief" seen in
// the field texts, statuses and log lines.
DictationTarget place(int pid, std::string app, std::string title) {
  DictationTarget t;
  t.pid = pid;
  t.appName = std::move(app);
  t.windowTitle = std::move(title);
  return t;
}

// A is a shared pointer because `deliver` takes one, while B is a plain value because the
// desktop's capture answer is an optional value. Both are shared by the tests, hence const.
const Target A = std::make_shared<const DictationTarget>(place(100, "A", "Brief"));
const DictationTarget B = place(200, "B", "Notizen");

// Drives a delivery by hand in steps: `start` hands in the text and answers the capture,
// `desk.reached` answers the raise, and `wait` moves the virtual clock for the timed steps.
// Between these calls nothing advances by itself, so a test can look at the state at each stage.
class DeliverTo : public fakes::Controller {
 public:
  void SetUp() override {
    settings.targetMode.set("auto");
    launch();
  }
  void wait(double secs) { scheduler.advance(seconds(secs)); }
  // Starts a delivery of `text` into `to` and answers where the user is now with `back`.
  Uuid start(const std::string& text, const Target& to, std::optional<DictationTarget> back, bool quiet = false) {
    // A fresh id for each delivery, so that `statusOf` can tell several deliveries in one test
    // apart.
    const Uuid entry = Uuid::random();
    delegate->deliver(text, to, entry, quiet);
    // Exactly one capture must be open here, also on a second `start` on the same desk, which is
    // why the capture is answered before returning.
    EXPECT_EQ(desk.captures.size(), 1u) << "the place the user is in is taken first";
    desk.captured(std::move(back));
    return entry;
  }
  // Goes through all statuses without stopping, so a later one for the same entry replaces an
  // earlier one; nullopt means that the entry never got a status.
  [[nodiscard]] std::optional<std::string> statusOf(const Uuid& entry) const {
    std::optional<std::string> last;
    for (const auto& [id, status] : model->statuses) {
      if (id == entry) last = status;
    }
    return last;
  }
};

TEST_F(DeliverTo, APlaceBroughtToTheFrontIsPastedIntoAndTheUserTakenBack) {
  struct Case {
    const char* name;
    bool pressEnter;
    bool sendNow;
    std::optional<DictationTarget> back;
    bool quiet;
    double backAt;  // seconds after the paste
    // nullopt when no way back is expected: either the place in front was unknown, or its label
    // equals the target's. In the second case the pids differ (300 and 100), yet the equal label
    // decides, and subtitle and log still name the place.
    std::optional<std::string> returnedTo;
    const char* status;
    const char* icon;
    const char* title;
    std::optional<std::string> subtitle;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"plain", false, false, B, false, 0.4, "B · Notizen", "eingefügt in A · Brief", "checkmark",
       "In «A · Brief» eingefügt", "Zurück in «B · Notizen»",
       "result pasted into target «A · Brief», back to «B · Notizen»"},
      {"Return on", true, false, B, false, 0.9, "B · Notizen", "eingefügt und Enter gedrückt in A · Brief", "return",
       "In «A · Brief» abgeschickt", "Zurück in «B · Notizen»",
       "result pasted into target «A · Brief» + Enter, back to «B · Notizen»"},
      {"send now with Return off", false, true, B, false, 0.9, "B · Notizen",
       "eingefügt und Enter gedrückt in A · Brief", "return", "In «A · Brief» abgeschickt", "Zurück in «B · Notizen»",
       "result pasted into target «A · Brief» + Enter, back to «B · Notizen»"},
      {"this application was in front", false, false, std::nullopt, false, 0.4, std::nullopt, "eingefügt in A · Brief",
       "checkmark", "In «A · Brief» eingefügt", std::nullopt, "result pasted into target «A · Brief», back to «-»"},
      {"back has the target's label", false, false, place(300, "A", "Brief"), false, 0.4, std::nullopt,
       "eingefügt in A · Brief", "checkmark", "In «A · Brief» eingefügt", "Zurück in «A · Brief»",
       "result pasted into target «A · Brief», back to «A · Brief»"},
      {"quiet", false, false, B, true, 0.4, "B · Notizen", "eingefügt in A · Brief", "checkmark",
       "In «A · Brief» eingefügt", "Zurück in «B · Notizen»",
       "result pasted into target «A · Brief», back to «B · Notizen»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `returns` and `returnedTo` add up over a desk's life, so each case needs a new desk, and a
    // new controller working on it.
    desk = fakes::Desk{};
    launch();
    settings.pressEnter.set(c.pressEnter);
    // Set after `launch`, because it lives in the state of the controller just started. It asks
    // for Return in this delivery even while the `pressEnter` setting is off.
    f().sendNow = c.sendNow;
    const Uuid entry = start("Hallo", A, c.back, c.quiet);
    EXPECT_TRUE(f().delivering);
    ASSERT_EQ(desk.raises.size(), 1u);
    EXPECT_EQ(desk.raises[0].first, "A · Brief");
    // An unknown place is written "?" in this line, but "-" in the line logged after the paste.
    EXPECT_TRUE(logged("target «A · Brief» not in front (now: " + (c.back ? c.back->label() : std::string("?")) +
                       ") → going there"));
    // Quiet leaves out the announcement alone; the notice after the paste is expected in every
    // case.
    if (c.quiet) {
      EXPECT_TRUE(field.shows.empty());
    } else {
      ASSERT_EQ(field.shows.size(), 1u);
      EXPECT_EQ(field.last().icon, "edit-undo");
      EXPECT_EQ(fakes::words(field.last().tint), fakes::words(Theme::dorv()));
      EXPECT_EQ(field.last().title, "Kommt in «A · Brief»");
      EXPECT_EQ(field.last().subtitle, "Du warst woanders · ich füge dort ein und komme zurück");
      EXPECT_EQ(field.last().autoHideAfter, 3.0);
    }
    EXPECT_TRUE(desk.pasted.empty()) << "nothing before the place is in front";

    // The paste happens within this answer, without any move of the clock. Status, notice and log
    // line come with it, so they already name Return, which is due 0.4 s later.
    desk.reached(true);
    EXPECT_EQ(desk.pasted, std::vector<std::string>{"Hallo"});
    EXPECT_EQ(statusOf(entry), c.status);
    EXPECT_EQ(field.last().icon, c.icon);
    EXPECT_EQ(fakes::words(field.last().tint), fakes::words(Theme::ok()));
    EXPECT_EQ(field.last().title, c.title);
    EXPECT_EQ(field.last().subtitle, c.subtitle);
    EXPECT_EQ(field.last().autoHideAfter, 3.0);
    EXPECT_FALSE(field.last().band.has_value());
    EXPECT_TRUE(logged(c.line));

    const bool enter = c.pressEnter || c.sendNow;
    // The checks stand 0.01 s on either side of each due time. Nothing may have happened at 0.39
    // s; at 0.41 s Return is out, or, without Return, the user is already back.
    wait(0.39);
    EXPECT_EQ(desk.returns, 0);
    EXPECT_TRUE(desk.returnedTo.empty());
    wait(0.02);
    EXPECT_EQ(desk.returns, enter ? 1 : 0);
    EXPECT_EQ(logged("Enter pressed after paste (target)"), enter);
    // Holds for the Return cases, whose way back is due at 0.9 s: 0.41 + 0.48 = 0.89 s is still
    // too early, 0.91 s is past it. The extra 0.5 s lies between Return and leaving the place.
    if (c.backAt > 0.41) {
      wait(c.backAt - 0.42);
      EXPECT_TRUE(desk.returnedTo.empty());
      wait(0.02);
    }
    EXPECT_EQ(desk.returnedTo, c.returnedTo ? std::vector<std::string>{*c.returnedTo} : std::vector<std::string>{});
    // The flag stays 1.2 s after the return step: 1.6 s after the paste, 2.1 s with Return.
    wait(1.2 - 0.02);
    EXPECT_TRUE(f().delivering);
    wait(0.02);
    EXPECT_FALSE(f().delivering);
  }
}

TEST_F(DeliverTo, APlaceThatCannotBeReachedLeavesTheTextOnTheClipboard) {
  desk.clipboard = "Hallo";  // every finished text is on the clipboard already
  const Uuid entry = start("Hallo", A, B);
  desk.reached(false);
  // A failed raise clears the flag at once; the 1.2 s that follow a return step do not apply.
  EXPECT_FALSE(f().delivering);
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_EQ(desk.clipboard, "Hallo");
  EXPECT_EQ(statusOf(entry), "Ziel nicht erreicht, nur kopiert");
  EXPECT_EQ(field.last().icon, "edit-paste");
  EXPECT_EQ(fakes::words(field.last().tint), fakes::words(Theme::bronze()));
  EXPECT_EQ(field.last().title, "Nicht eingefügt");
  EXPECT_EQ(field.last().subtitle, "«A · Brief» nicht erreicht · Text in der Zwischenablage");
  EXPECT_EQ(field.last().autoHideAfter, 6.0);
  EXPECT_TRUE(logged("target «A · Brief» NOT reached, text stays in clipboard"));
  // Longer than each delay of a delivery, the 9 s watchdog included, so a step left scheduled by
  // mistake would show up.
  wait(10);
  EXPECT_TRUE(desk.returnedTo.empty()) << "the user was never taken away";
  EXPECT_EQ(desk.returns, 0);
}

TEST_F(DeliverTo, AReachedPlaceWhoseClipboardDoesNotTakeTheTextSaysSoAndStillReturns) {
  // The place is reached but the paste reports failure. The user has been taken away by then, so
  // the way back must still run.
  desk.pasteWorks = false;
  settings.pressEnter.set(true);
  const Uuid entry = start("Hallo", A, B);
  desk.reached(true);
  EXPECT_EQ(statusOf(entry), "kopiert, nicht eingefügt");
  EXPECT_EQ(field.last().title, "Kopiert, nicht eingefügt");
  EXPECT_FALSE(logged("result pasted into target «A · Brief» + Enter, back to «B · Notizen»"));
  // The way back is due at 0.4 s although `pressEnter` is on: with Return dropped, its extra 0.5 s
  // is dropped too.
  wait(0.41);
  EXPECT_EQ(desk.returns, 0) << "no Return into a field that got no text";
  EXPECT_EQ(desk.returnedTo, std::vector<std::string>{"B · Notizen"});
  wait(1.2);
  EXPECT_FALSE(f().delivering);
}

TEST_F(DeliverTo, TheWatchdogClearsTheFlagNineSecondsAfterEveryStart) {
  // A place that never answers: the flag goes with the watchdog; a late answer still pastes.
  start("spät", A, B);
  wait(8.99);
  EXPECT_TRUE(f().delivering);
  wait(0.02);
  EXPECT_FALSE(f().delivering);
  // The watchdog clears the flag but does not cancel the delivery, so this answer at 9.01 s still
  // leads to the paste and its log line.
  desk.reached(true);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"spät"});
  EXPECT_TRUE(logged("result pasted into target «A · Brief», back to «B · Notizen»"));

  // Two deliveries 4 s apart: the first watchdog clears the flag for both.
  desk = fakes::Desk{};
  launch();
  start("eins", A, B);
  wait(4);
  start("zwei", A, B);
  // 4 + 5.01 = 9.01 s after the first start, but just 5.01 s after the second, so it is the first
  // watchdog that fires here.
  wait(5.01);
  EXPECT_FALSE(f().delivering);
  EXPECT_EQ(desk.raises.size(), 2u) << "the second delivery still runs";
}

TEST_F(DeliverTo, ADeliveryOfTheHeldTextForgetsIt) {
  // Text and place are the same in both rounds, so the entry id alone decides whether the held
  // text is dropped.
  for (const bool sameEntry : {true, false}) {
    SCOPED_TRACE(sameEntry);
    const Uuid held = Uuid::random();
    f().unplaced = Unplaced{f().currentSlot, "gehalten", held, scheduler.now()};
    delegate->deliver("gehalten", A, sameEntry ? held : Uuid::random(), false);
    desk.captured(B);
    desk.reached(true);
    EXPECT_EQ(f().unplaced.has_value(), !sameEntry);
  }
  // Two absent entries count as equal.
  f().unplaced = Unplaced{f().currentSlot, "ohne Eintrag", std::nullopt, scheduler.now()};
  delegate->deliver("ohne Eintrag", A, std::nullopt, true);
  desk.captured(B);
  desk.reached(true);
  EXPECT_FALSE(f().unplaced.has_value());
}

TEST_F(DeliverTo, OnlyClaudeCodeBlocksOtherPlacesBeforeAnythingMoves) {
  // Changed after `launch`, so the controller has to read the setting at the delivery and not keep
  // the value from its start.
  settings.onlyClaudeCode.set(true);
  const Uuid entry = start("nicht hier", A, B);
  EXPECT_TRUE(desk.raises.empty());
  EXPECT_FALSE(f().delivering);
  EXPECT_EQ(statusOf(entry), "nicht eingefügt: nur Claude Code erlaubt");
  EXPECT_EQ(field.last().subtitle, "In A wird nicht eingefügt: «Nur in Claude Code» ist an");

  DictationTarget terminal = place(300, "Terminal", "Shell");
  // `place` sets no bundle id; with this one the target passes the restriction that stopped A.
  terminal.bundleID = "XTerm";
  start("ins Terminal", std::make_shared<const DictationTarget>(terminal), B);
  ASSERT_EQ(desk.raises.size(), 1u);
  EXPECT_TRUE(f().delivering);
}

// A desktop whose keyboard reaches no window of the place (KDE without a keyboard for native windows): the
// place is not brought to the front and back, and the text is on the clipboard, said as such.
TEST_F(DeliverTo, APlaceNoKeyboardReachesIsNotBroughtToTheFront) {
  // False for A's pid 100 alone, so the second delivery, to pid 300, takes the ordinary road on
  // the same desk.
  desk.reachable = [](const DictationTarget& t) { return t.pid != 100; };
  launch();
  const Uuid entry = start("nur kopiert", A, B);
  EXPECT_TRUE(desk.raises.empty()) << "no raise for a text that is not pasted";
  EXPECT_TRUE(desk.returnedTo.empty());
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_FALSE(f().delivering);
  EXPECT_TRUE(logged("target «A · Brief» not in front, and no keyboard reaches it here → not going there"));
  // Not the status of a raise that was tried and failed, "Ziel nicht erreicht, nur kopiert": here
  // the place was never gone to.
  EXPECT_EQ(statusOf(entry), "kopiert, nicht eingefügt");

  // A place it reaches is gone to as before.
  start("eingefügt", std::make_shared<const DictationTarget>(place(300, "C", "Tabelle")), B);
  ASSERT_EQ(desk.raises.size(), 1u);
  EXPECT_EQ(desk.raises[0].first, "C · Tabelle");
}

TEST_F(DeliverTo, ReturnIsNotSentWithoutTheRightToSendKeysButStillLogged) {
  settings.pressEnter.set(true);
  start("Hallo", A, B);
  desk.reached(true);
  // Withdrawn after the paste and before the Return step at 0.4 s, so the right has to be checked
  // when the key is due. The log line below appears all the same and is therefore no proof that a
  // key was sent.
  trusted = false;
  wait(0.41);
  EXPECT_EQ(desk.returns, 0);
  EXPECT_TRUE(logged("Enter pressed after paste (target)"));
}

TEST_F(DeliverTo, NothingHappensOnceTheControllerIsGone) {
  settings.pressEnter.set(true);
  delegate->deliver("weg", A, Uuid::random(), false);
  desk.captured(B);
  desk.reached(true);
  // Destroyed between the paste and the 0.4 s step, while Return and the way back are still to
  // come; neither may run afterwards.
  delegate.reset();
  wait(10);
  EXPECT_EQ(desk.returns, 0);
  EXPECT_TRUE(desk.returnedTo.empty());

  launch();
  delegate->deliver("weg", A, Uuid::random(), false);
  // Destroyed with the capture still open. The answer then arrives for a controller that no longer
  // exists and must not lead to a raise.
  delegate.reset();
  desk.captured(B);
  EXPECT_TRUE(desk.raises.empty());
}

}  // namespace
}  // namespace quindle::app
