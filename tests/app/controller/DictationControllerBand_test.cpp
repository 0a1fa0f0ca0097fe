// The band the controller hands the field, by mode and queue: the target and away rows with their actions,
// the queue rows, the places still waiting for a text, and the idle field with its late capture.
#include <gtest/gtest.h>

#include "app/controller/DictationController.h"
#include "app/targets/DictationTarget.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;
using Target = std::shared_ptr<const DictationTarget>;

// The label is the app name and the window title joined by a middle dot, so place(100, "A",
// "Brief") reads "A · Brief" in the checks below.
DictationTarget place(int pid, std::string app, std::string title) {
  DictationTarget t;
  t.pid = pid;
  t.appName = std::move(app);
  t.windowTitle = std::move(title);
  return t;
}

// One object shared by the tests. Checks against A compare the pointer, not the contents, so the
// controller has to hand back the very object it was given, not an equal copy.
const Target A = std::make_shared<const DictationTarget>(place(100, "A", "Brief"));

// A band is a set of callbacks that read the controller's state when they are called. A test can
// therefore fetch it once, change the state through f() and call it again, as the tests on the
// target row and on going back do.
class Band : public fakes::Controller {
 public:
  // Dictations queued behind the one now recording, each converting when the next starts.
  void queue(const std::vector<Target>& targets) {
    // Each round leaves its dictation converting and starts the next recording, so queue({A,
    // nullptr, A}) ends with three in the queue and a fourth recording.
    for (const Target& t : targets) {
      // Needed in the first round at most: later rounds find the recording started by the last
      // press of the round before, and another press would stop it.
      if (model->phase().kind != Kind::recording) delegate->hotKeyPressed();
      // Set between the start of the recording and the press that queues it, so that the place
      // goes into the queue with its own dictation. Null means at the cursor.
      f().target = t;
      model->setPhase(Phase::transcribing());
      delegate->hotKeyPressed();
    }
  }
};

TEST_F(Band, TheTargetAndQueueRowsExistOutsideCursorModeOnly) {
  for (const std::string mode : {"auto", "cursor", "local_abc"}) {
    SCOPED_TRACE(mode);
    settings.targetMode.set(mode);
    launch();
    const FieldBand band = delegate->fieldBand();
    const bool rows = mode != "cursor";
    // A row that does not exist is an empty callback, unlike a row without a text, whose callback
    // is there and returns nullopt.
    EXPECT_EQ(static_cast<bool>(band.targetLabel), rows);
    EXPECT_EQ(static_cast<bool>(band.queue), rows);
    for (const bool present :
         {static_cast<bool>(band.pickTarget), static_cast<bool>(band.awayFrom), static_cast<bool>(band.goBack),
          static_cast<bool>(band.takeHere), static_cast<bool>(band.paused), static_cast<bool>(band.setPaused),
          static_cast<bool>(band.keysActive), static_cast<bool>(band.currentNumber)}) {
      EXPECT_TRUE(present);
    }
  }
}

TEST_F(Band, TheTargetRowNamesTheCurrentPlace) {
  launch();
  const FieldBand band = delegate->fieldBand();
  EXPECT_EQ(band.targetLabel(), std::nullopt);
  f().target = A;
  EXPECT_EQ(band.targetLabel(), "A · Brief");
  EXPECT_EQ(band.awayFrom(), std::nullopt);
  f().awayFrom = A;
  EXPECT_EQ(band.awayFrom(), "A · Brief");
}

TEST_F(Band, QueueRowsOnePerDictationStillWaiting) {
  launch();
  queue({A, nullptr, A});
  // Three earlier dictations, but only two targets known for them: the last row goes without a label.
  f().queuedTargets.pop_back();
  const std::vector<FieldQueueItem> rows = delegate->fieldBand().queue();
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<int> numbers = {rows[0].number, rows[1].number, rows[2].number};
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
  // Only the oldest conversion runs and the ones behind it wait, so the status follows from the
  // position in the queue.
  EXPECT_EQ(rows[0].status, "wird umgewandelt");
  EXPECT_EQ(rows[1].status, "wartet");
  EXPECT_EQ(rows[2].status, "wartet");
  EXPECT_EQ(rows[0].label, "A · Brief");
  EXPECT_EQ(rows[1].label, std::nullopt);  // at the cursor
  EXPECT_EQ(rows[2].label, std::nullopt);  // no target at its position
  // The queued dictations hold 1 to 3, so the running recording is 4.
  EXPECT_EQ(delegate->fieldBand().currentNumber(), 4);
  for (const FieldQueueItem& row : rows) EXPECT_TRUE(row.pick);
}

TEST_F(Band, BackAndTakeHereActOnlyWhileTheUserIsAway) {
  launch();
  model->setPhase(Phase::recording());
  desk.captures.clear();  // the recording's own capture stays unanswered
  f().target = A;
  logs.clear();
  const FieldBand band = delegate->fieldBand();
  // A target is set but the user is not away from it, so both calls have to end before they reach
  // the desk or the log.
  band.goBack();
  band.takeHere();
  EXPECT_TRUE(desk.returnedTo.empty());
  EXPECT_TRUE(desk.captures.empty());
  EXPECT_TRUE(logs.empty());

  f().awayFrom = A;
  band.goBack();
  EXPECT_EQ(desk.returnedTo, std::vector<std::string>{"A · Brief"});
  EXPECT_TRUE(logged("hint: back to «A · Brief»"));
  EXPECT_EQ(f().awayFrom, A);  // the away watch clears it once A is in front again

  // Read after goBack, so the single step up checked below belongs to takeHere and its answer
  // alone.
  const int token = f().targetToken;
  band.takeHere();
  field.forget();
  desk.captured(place(200, "B", "Notizen"));
  EXPECT_EQ(f().target->label(), "B · Notizen");
  EXPECT_EQ(f().targetToken, token + 1);
  // The place in front has become the target itself, so there is nothing left to be away from.
  EXPECT_EQ(f().awayFrom, nullptr);
  EXPECT_TRUE(logged("hint: target of the current dictation «A · Brief» → «B · Notizen»"));
  EXPECT_EQ(field.last().title, "Aufnahme läuft");

  // Nothing usable in front: everything stays.
  f().awayFrom = A;
  band.takeHere();
  desk.captured(std::nullopt);
  EXPECT_EQ(f().target->label(), "B · Notizen");
  EXPECT_EQ(f().awayFrom, A);
}

TEST_F(Band, PendingTargetsByPhase) {
  struct Case {
    const char* name;
    Kind phase;
    bool target;
    bool pasteWaits;
    bool pending;
  };
  // While recording or converting, a known target is enough. A result counts only as long as its
  // paste waits, and idle and error give nothing even with a target still set. At the cursor the
  // list is empty rather than holding a null.
  const std::vector<Case> cases = {
      {"idle", Kind::idle, true, false, false},
      {"recording", Kind::recording, true, false, true},
      {"recording at the cursor", Kind::recording, false, false, false},
      {"converting", Kind::transcribing, true, false, true},
      {"text waits for its paste", Kind::result, true, true, true},
      {"text delivered", Kind::result, true, false, false},
      {"failed", Kind::error, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    if (c.phase == Kind::recording || c.phase == Kind::transcribing) model->setPhase(Phase::recording());
    if (c.phase == Kind::transcribing) model->setPhase(Phase::transcribing());
    if (c.phase == Kind::result) model->setPhase(Phase::result("fertig"));
    if (c.phase == Kind::error) model->setPhase(Phase::error("kaputt"));
    if (c.pasteWaits) textWaitsForPaste();
    // Set after the phase changes, so that the case decides the target and not whatever those
    // changes left in it.
    f().target = c.target ? A : nullptr;
    const auto pending = delegate->pendingTargets();
    EXPECT_EQ(pending, c.pending ? std::vector<Target>{A} : std::vector<Target>{});
  }
}

TEST_F(Band, TheIdleFieldComesAtOnceAndTakesTheLabelOfThePlaceInFront) {
  launch();
  bus.post(tarnWickShowField);
  // The field does not wait for the capture: one show without a label now, and a second one with
  // the label after the answer.
  ASSERT_EQ(field.shows.size(), 1u);
  const FieldShow& show = field.last();
  EXPECT_EQ(show.icon, "audio-input-microphone");
  EXPECT_EQ(show.title, "Bereit zum Diktieren");
  EXPECT_EQ(show.subtitle, "Hier klicken, Strg+Alt+. drücken oder Strg rechts halten");
  EXPECT_FALSE(show.autoHideAfter.has_value());
  ASSERT_TRUE(show.band.has_value());
  EXPECT_EQ(show.band->targetLabel(), std::nullopt);

  ASSERT_EQ(desk.captures.size(), 1u);
  desk.captured(place(300, "Editor", "Entwurf"));
  ASSERT_EQ(field.shows.size(), 2u);
  EXPECT_EQ(field.last().title, "Bereit zum Diktieren");
  EXPECT_EQ(field.last().band->targetLabel(), "Editor · Entwurf");
}

TEST_F(Band, ALateCaptureForTheIdleField) {
  struct Case {
    const char* name;
    bool hiddenMeanwhile;
    bool recordingMeanwhile;
    bool captured;
    std::optional<std::string> target;
    bool redrawn;
  };
  const std::vector<Case> cases = {
      {"field still up", false, false, true, "Editor · Entwurf", true},
      {"nothing usable in front", false, false, false, std::nullopt, true},
      {"field hidden meanwhile: taken, not redrawn", true, false, true, "Editor · Entwurf", false},
      {"recording started meanwhile: dropped", false, true, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    // An old target to start from, so that the case with nothing usable in front proves it is
    // cleared and not merely left empty.
    f().target = A;
    delegate->showIdleField();
    if (c.hiddenMeanwhile) field.hide();
    if (c.recordingMeanwhile) {
      delegate->hotKeyPressed();
      f().target = nullptr;  // what the recording's own capture leaves until it answers
    }
    // From here on only what the answer to the capture draws is counted, not the idle field or a
    // recording's field.
    field.forget();
    ASSERT_FALSE(desk.captures.empty());
    desk.captured(c.captured ? std::optional(place(300, "Editor", "Entwurf")) : std::nullopt);
    EXPECT_EQ(f().target ? std::optional(f().target->label()) : std::nullopt, c.target);
    EXPECT_EQ(field.shows.size(), c.redrawn ? 1u : 0u);
    // A recording's own capture may still be open; left in the list, it could be answered in a
    // later case.
    desk.captures.clear();
  }
}

TEST_F(Band, NoCaptureForTheIdleFieldWhenThePlaceIsFixed) {
  for (const std::string mode : {"cursor", "local_abc"}) {
    SCOPED_TRACE(mode);
    settings.targetMode.set(mode);
    launch();
    delegate->showIdleField();
    // In mode auto the same call asks for one capture; here the mode already settles the place.
    EXPECT_TRUE(desk.captures.empty());
    EXPECT_EQ(field.last().title, "Bereit zum Diktieren");
  }
}

TEST_F(Band, AskingForTheFieldDuringADictationShowsThatDictation) {
  launch();
  model->setPhase(Phase::recording());
  desk.captures.clear();  // the recording's own capture
  delegate->showIdleField();
  EXPECT_EQ(field.last().title, "Aufnahme läuft");
  model->setPhase(Phase::transcribing());
  delegate->showIdleField();
  EXPECT_EQ(field.last().title, "Wird umgewandelt …");
  EXPECT_TRUE(desk.captures.empty());
}

TEST_F(Band, TheNewRowsGiveTheirDefaultsOnceTheControllerIsGone) {
  launch();
  f().target = A;
  f().awayFrom = A;
  queue({A});
  desk.captures.clear();  // the recordings' own captures
  const FieldBand band = delegate->fieldBand();
  // Fetched while the controller lives, because the callbacks inside the rows have to outlast it
  // just like those of the band.
  const std::vector<FieldQueueItem> rows = band.queue();
  ASSERT_EQ(rows.size(), 1u);
  // Moved out so that the model survives the reset and only the controller is missing when the
  // callbacks run.
  std::unique_ptr<DictationModel> kept = std::move(f().appState);
  delegate.reset();
  logs.clear();
  EXPECT_EQ(band.targetLabel(), std::nullopt);
  EXPECT_EQ(band.awayFrom(), std::nullopt);
  EXPECT_TRUE(band.queue().empty());
  band.goBack();
  band.takeHere();
  band.pickTarget();
  rows[0].pick();
  EXPECT_TRUE(desk.returnedTo.empty());
  EXPECT_TRUE(desk.captures.empty());
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace quindle::app
