// The target of each dictation on the fake desktop and a virtual clock: the place taken at the recording
// start and the captures that come too late, the numbers and headers of the target list, a pick for the
// current or a queued dictation, the text held while the list is open, and the away watch.
#include <gtest/gtest.h>

#include "app/controller/DictationController.h"
#include "app/targets/DictationTarget.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;
using Target = std::shared_ptr<const DictationTarget>;

DictationTarget place(int pid, std::string app, std::string title) {
  DictationTarget t;
  t.pid = pid;
  t.appName = std::move(app);
  t.windowTitle = std::move(title);
  return t;
}

const Target A = std::make_shared<const DictationTarget>(place(100, "A", "Brief"));
const Target B = std::make_shared<const DictationTarget>(place(200, "B", "Notizen"));

class TargetChoice : public fakes::Controller {
 public:
  void SetUp() override {
    settings.targetMode.set("auto");
    launch();
  }
  void wait(double secs) { scheduler.advance(seconds(secs)); }
  // A recording by the hot key whose capture answers with `at` (nullopt: nothing usable in front).
  void record(const std::optional<DictationTarget>& at) {
    delegate->hotKeyPressed();
    ASSERT_EQ(model->phase().kind, Kind::recording);
    desk.capturedLatest(at);
  }
  // The current recording ends and converts; the next one starts behind it.
  void recordBehind(const std::optional<DictationTarget>& at) {
    model->setPhase(Phase::transcribing());
    record(at);
  }
  // The text of the current dictation arrives while the target list is open for it.
  void heldForTheList(const std::string& text) {
    delegate->openPicker(f().currentSlot);
    model->setPhase(Phase::transcribing());
    model->setPhase(Phase::result(text));
    ASSERT_TRUE(f().heldForPicker);
  }
};

TEST_F(TargetChoice, TheRecordingStartTakesThePlaceInFront) {
  delegate->hotKeyPressed();
  EXPECT_EQ(f().target, nullptr) << "the cursor until the capture answers";
  ASSERT_EQ(desk.captures.size(), 1u);
  field.forget();
  desk.captured(*A);
  ASSERT_NE(f().target, nullptr);
  EXPECT_EQ(f().target->label(), "A · Brief");
  EXPECT_TRUE(logged("target: A · Brief"));
  EXPECT_FALSE(field.shows.empty()) << "the field shows the new target";

  // Nothing usable in front (this application, no window): the cursor.
  model->setPhase(Phase::idle());
  field.hide();
  field.forget();
  delegate->hotKeyPressed();
  field.hide();
  field.forget();
  desk.captured(std::nullopt);
  EXPECT_EQ(f().target, nullptr);
  EXPECT_TRUE(logged("target: wo der Cursor gerade blinkt"));
  EXPECT_TRUE(field.shows.empty()) << "a hidden field is not drawn";
}

TEST_F(TargetChoice, CursorModeAndAFixedSessionTakeNothing) {
  settings.targetMode.set("cursor");
  f().target = A;
  delegate->hotKeyPressed();
  EXPECT_EQ(f().target, nullptr);
  EXPECT_TRUE(desk.captures.empty());
  EXPECT_TRUE(logged("target: wo der Cursor gerade blinkt"));
  model->setPhase(Phase::idle());

  settings.targetMode.set("local_fest");
  desk.sessionID = "local_fest";
  delegate->hotKeyPressed();
  EXPECT_TRUE(desk.captures.empty());
  ASSERT_NE(f().target, nullptr);
  EXPECT_EQ(f().target->label(), "Claude · Fester Chat");
  EXPECT_TRUE(logged("target (fest im Fenster gewählt): Fester Chat"));
  model->setPhase(Phase::idle());

  // The fixed session has gone: the place in front is taken, without a word.
  desk.sessionID = "local_anderer";
  logs.clear();
  delegate->hotKeyPressed();
  EXPECT_EQ(desk.captures.size(), 1u);
  for (const std::string& line : logs) EXPECT_FALSE(line.starts_with("target")) << line;
}

TEST_F(TargetChoice, ACaptureThatFinishesAfterANewerDecisionIsDropped) {
  struct Case {
    const char* name;
    std::function<void(TargetChoice&)> meanwhile;
    std::optional<std::string> target;  // the label the current dictation ends with
  };
  const std::vector<Case> cases = {
      {"a newer recording",
       [](TargetChoice& t) {
         t.model->setPhase(Phase::idle());
         t.delegate->hotKeyPressed();
       },
       std::nullopt},
      {"a pick", [](TargetChoice& t) { t.delegate->applyTarget(B, t.f().currentSlot); }, "B · Notizen"},
      {"a pick of the cursor", [](TargetChoice& t) { t.delegate->applyTarget(nullptr, t.f().currentSlot); },
       std::nullopt},
      {"take here",
       [](TargetChoice& t) {
         t.f().awayFrom = A;
         t.delegate->takeTargetHere();
         t.desk.capturedLatest(*B);
       },
       "B · Notizen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = fakes::Desk{};
    launch();
    delegate->hotKeyPressed();
    ASSERT_EQ(desk.captures.size(), 1u);
    c.meanwhile(*this);
    desk.captured(*A);  // the first recording's capture
    EXPECT_EQ(f().target ? std::optional<std::string>(f().target->label()) : std::nullopt, c.target);
    EXPECT_FALSE(logged("target: A · Brief"));
  }
}

TEST_F(TargetChoice, TheListIsHeadedWithTheDictationItIsFor) {
  record(*A);
  delegate->openPicker(f().currentSlot);
  ASSERT_EQ(desk.pickers.size(), 1u);
  EXPECT_EQ(desk.pickers[0].header, "Wohin soll dieser Text?");
  EXPECT_EQ(desk.pickers[0].current, "A · Brief");
  EXPECT_EQ(desk.pickers[0].near, field.frame());
  EXPECT_EQ(f().pickerSlot, f().currentSlot);

  recordBehind(*B);
  EXPECT_EQ(f().currentNumber, 2);
  delegate->openPicker(f().currentSlot);
  EXPECT_EQ(desk.pickers.back().header, "Wohin soll Aufnahme 2?");
  EXPECT_EQ(desk.pickers.back().current, "B · Notizen");

  // The queued first dictation's row.
  const std::vector<FieldQueueItem> rows = delegate->queueItems();
  ASSERT_EQ(rows.size(), 1u);
  rows[0].pick();
  EXPECT_EQ(desk.pickers.back().header, "Wohin soll Aufnahme 1?");
  EXPECT_EQ(desk.pickers.back().current, "A · Brief");
  EXPECT_EQ(f().pickerSlot, f().queuedSlots[0].id);

  // A dictation that has left the queue opens nothing.
  const std::size_t opened = desk.pickers.size();
  delegate->openPicker(platform::uuid::Uuid::random());
  EXPECT_EQ(desk.pickers.size(), opened);

  // No field on screen: the list stands by itself.
  field.hide();
  delegate->openPicker(f().currentSlot);
  EXPECT_EQ(desk.pickers.back().near, std::nullopt);
}

TEST_F(TargetChoice, TheDKeyOpensTheListOutsideCursorModeOnly) {
  record(*A);
  delegate->toggleKey(2);  // D
  ASSERT_EQ(desk.pickers.size(), 1u);
  model->setPhase(Phase::idle());
  settings.targetMode.set("cursor");
  delegate->hotKeyPressed();
  delegate->toggleKey(2);
  EXPECT_EQ(desk.pickers.size(), 1u);
}

TEST_F(TargetChoice, APickGoesToTheDictationItWasMadeFor) {
  record(*A);
  recordBehind(*B);
  const platform::uuid::Uuid first = f().queuedSlots[0].id;
  const int token = f().targetToken;

  f().awayFrom = B;
  delegate->openPicker(f().currentSlot);
  desk.pick(nullptr);
  EXPECT_EQ(f().pickerSlot, std::nullopt);
  EXPECT_EQ(f().target, nullptr);
  EXPECT_EQ(f().awayFrom, nullptr);
  EXPECT_EQ(f().targetToken, token + 1);
  EXPECT_TRUE(logged("target picked for the current dictation: wo der Cursor dann ist"));

  f().awayFrom = B;
  delegate->openPicker(first);
  desk.pick(B);
  EXPECT_EQ(f().queuedTargets[0], B);
  EXPECT_EQ(f().awayFrom, B) << "a queued dictation's pick leaves the away row";
  EXPECT_EQ(f().targetToken, token + 1);
  EXPECT_TRUE(logged("target picked for dictation 1: B · Notizen"));

  // The first dictation's text arrives before the pick: the choice is dropped.
  delegate->openPicker(first);
  model->queued = 0;
  model->onQueuedResult("erster", platform::uuid::Uuid::random());
  desk.answer(true);
  desk.pick(A);
  EXPECT_TRUE(logged("target picked, but that dictation is already done"));
}

TEST_F(TargetChoice, AHeldTextIsPlacedByAPickWithinTenMinutes) {
  struct Case {
    double after;
    bool placed;
  };
  for (const Case& c : {Case{599, true}, Case{600, false}, Case{601, false}}) {
    SCOPED_TRACE(c.after);
    desk = fakes::Desk{};
    launch();
    record(*A);
    heldForTheList("gehalten");
    EXPECT_TRUE(logged("result held: the target list is open, waiting for the choice"));
    wait(c.after);
    field.forget();
    desk.pick(B);
    EXPECT_EQ(logged("picked target for a finished text → delivering to «B · Notizen»"), c.placed);
    EXPECT_EQ(f().unplaced.has_value(), !c.placed);
    EXPECT_EQ(f().heldForPicker, !c.placed);
    if (!c.placed) {
      EXPECT_TRUE(desk.captures.empty());
      EXPECT_TRUE(desk.raises.empty());
      continue;
    }
    desk.capturedLatest(*A);
    desk.reached(true);
    EXPECT_EQ(desk.pasted, std::vector<std::string>{"gehalten"});
  }
}

TEST_F(TargetChoice, ClosingTheListWithoutAChoiceDeliversAHeldTextAsUsual) {
  record(std::nullopt);
  heldForTheList("gehalten");
  desk.closePicker();
  EXPECT_EQ(f().pickerSlot, std::nullopt);
  EXPECT_FALSE(f().heldForPicker);
  EXPECT_TRUE(logged("target list closed without a choice → held text delivered as usual"));
  wait(0.2);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"gehalten"});

  // Nothing held: only the list's dictation is forgotten.
  logs.clear();
  delegate->openPicker(f().currentSlot);
  desk.closePicker();
  EXPECT_EQ(f().pickerSlot, std::nullopt);
  EXPECT_EQ(logs, std::vector<std::string>{});
  wait(1);
  EXPECT_EQ(desk.pasted.size(), 1u);
}

TEST_F(TargetChoice, TheAwayWatchTellsTheFieldWhenTheUserLeavesAndComesBack) {
  record(*A);
  EXPECT_NE(f().awayTimer, 0u);
  wait(0.99);
  EXPECT_TRUE(desk.checks.empty());
  wait(0.02);
  ASSERT_EQ(desk.checks.size(), 1u);
  EXPECT_EQ(desk.checks[0].first, "A · Brief");
  EXPECT_TRUE(f().awayChecking);

  // A tick that finds a check running starts none.
  wait(1);
  EXPECT_EQ(desk.checks.size(), 1u);
  field.forget();
  desk.answer(false);
  EXPECT_FALSE(f().awayChecking);
  EXPECT_EQ(f().awayFrom, f().target);
  EXPECT_TRUE(logged("user left the target «A · Brief» → hint shown"));
  EXPECT_EQ(field.shows.size(), 1u);

  // Still away: a new value with the same label says nothing and draws nothing.
  wait(1);
  logs.clear();
  field.forget();
  desk.answer(false);
  EXPECT_EQ(logs, std::vector<std::string>{});
  EXPECT_TRUE(field.shows.empty());

  wait(1);
  desk.answer(true);
  EXPECT_EQ(f().awayFrom, nullptr);
  EXPECT_TRUE(logged("user is back at the target (or nothing pending)"));

  // No check starts while a delivery brings its place to the front.
  f().delivering = true;
  wait(3);
  EXPECT_TRUE(desk.checks.empty());
  f().delivering = false;
  wait(1);
  EXPECT_EQ(desk.checks.size(), 1u);
}

TEST_F(TargetChoice, TheAwayWatchStopsAtTheFirstTickWithNothingPending) {
  struct Case {
    const char* name;
    std::function<void(TargetChoice&)> make;
  };
  const std::vector<Case> cases = {
      {"cursor mode", [](TargetChoice& t) { t.settings.targetMode.set("cursor"); }},
      {"auto-paste off", [](TargetChoice& t) { t.settings.autoPaste.set(false); }},
      {"no right to send keys", [](TargetChoice& t) { t.trusted = false; }},
      {"the text has been delivered", [](TargetChoice& t) { t.model->setPhase(Phase::idle()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = fakes::Desk{};
    trusted = true;
    settings.targetMode.set("auto");
    settings.autoPaste.set(true);
    launch();
    record(*A);
    f().awayFrom = A;
    c.make(*this);
    logs.clear();
    wait(1.01);
    EXPECT_TRUE(desk.checks.empty());
    EXPECT_EQ(f().awayTimer, 0u);
    EXPECT_EQ(f().awayFrom, nullptr);
    EXPECT_TRUE(logged("user is back at the target (or nothing pending)"));
    wait(5);
    EXPECT_TRUE(desk.checks.empty());
  }

  // Auto-paste off, but the user asked to send this text now: the watch goes on.
  desk = fakes::Desk{};
  launch();
  record(*A);
  settings.autoPaste.set(false);
  f().sendNow = true;
  wait(1.01);
  EXPECT_EQ(desk.checks.size(), 1u);
}

TEST_F(TargetChoice, TheAwayWatchRunsOnceHoweverOftenItIsStarted) {
  record(*A);
  const Scheduler::TaskId timer = f().awayTimer;
  model->setPhase(Phase::idle());
  record(*A);
  EXPECT_EQ(f().awayTimer, timer);
  wait(1.01);
  EXPECT_EQ(desk.checks.size(), 1u);
}

}  // namespace
}  // namespace quindle::app
