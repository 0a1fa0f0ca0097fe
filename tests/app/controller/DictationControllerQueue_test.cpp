// The queue of dictations converting behind the current one, as scenarios on a scripted model that sends
// the queued texts back to back: where each text goes, the text held for a later dictation to the same
// place and joined with it, what the field and the history say, and the same-place rule.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/controller/DictationController.h"
#include "app/targets/DictationTarget.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;
using Uuid = platform::uuid::Uuid;
using Target = std::shared_ptr<const DictationTarget>;

// Only process, application name and title are set, so a comparison of two such targets rests on
// pid and title. The title stays optional because the same-place rule tells a missing title from
// an empty one.
Target window(int pid, std::optional<std::string> title, std::string app = "Editor") {
  DictationTarget t;
  t.pid = pid;
  t.appName = std::move(app);
  t.windowTitle = std::move(title);
  return std::make_shared<const DictationTarget>(std::move(t));
}

// Everything but the id is fixed, so two targets built from it can differ in their session only by
// that id.
ClaudeSessions::Session session(const char* id) { return ClaudeSessions::Session{id, "Chat", 0, 0}; }

// Both share the application name and differ in pid and title, so field and log call them «Editor
// · W» and «Editor · X». As shared pointers they compare by identity: a test that expects W in the
// queue expects this very object, not an equal copy.
const Target W = window(100, "W");
const Target X = window(200, "X");

// What the history entry of a held text says. The text is compared word for word, so a changed
// wording in the controller has to be changed here too.
const std::string kWaiting = "wartet: kommt zusammen mit dem nächsten Diktat ans selbe Ziel";
// What the field says under the dictation that will take the held text along.
const std::string kHeldSubtitle = "Aufnahme davor wartet · kommt zusammen mit dieser hinein, sobald sie fertig ist";

// Drives the controller through its hot key and the model's callbacks. The desktop's answers and
// the clock move only when a test moves them, so a test can stop between two steps of a delivery
// and look.
class Queue : public fakes::Controller {
 public:
  // Starts a recording by the hot key, as the user does, and gives it the place captured for it.
  void record(const Target& target) {
    // The order matters: the start of a recording resets the controller's target to null, so a
    // place set before the key press would be lost. If the dictation before is still converting,
    // the same key press also moves that one's place into queuedTargets.
    delegate->hotKeyPressed();
    ASSERT_TRUE(model->phase().kind == Kind::recording);
    f().target = target;
  }
  // Ends the recording; it converts.
  void stop() { model->setPhase(Phase::transcribing()); }
  // The background conversion of the oldest queued dictation ends, as the model reports it: its entry is
  // written first, saying `written` when given.
  Uuid arrive(const std::string& text, const std::optional<std::string>& written = std::nullopt) {
    // A fresh id for each arrival lets statusOf tell the entries of several dictations apart.
    const Uuid entry = Uuid::random();
    // Has to come before the callback, because for an empty text the controller words its note
    // after what the entry already says.
    if (written) model->setStatus(entry, *written);
    // The count is lowered before the callback, so the controller sees how many are left without
    // this one. It stops at zero because some tests let a text arrive with nothing queued.
    model->queued = std::max(model->queued - 1, 0);
    model->onQueuedResult(text, entry);
    return entry;
  }
  // An entry can be marked more than once, for example first as waiting and then as pasted, so the
  // latest mark counts. None means that the entry was never marked.
  [[nodiscard]] std::optional<std::string> statusOf(const Uuid& entry) const {
    std::optional<std::string> last;
    for (const auto& [id, status] : model->statuses) {
      if (id == entry) last = status;
    }
    return last;
  }
};

TEST_F(Queue, TwoDictationsToOnePlaceArriveAsOneText) {
  launch();
  record(W);
  stop();
  record(W);  // dictation 1 converts in the background, 2 records for the same window
  // The second key press queued the place of dictation 1; the place of dictation 2 is held in the
  // controller's target until it is queued in its turn.
  ASSERT_EQ(f().queuedTargets, std::vector<Target>{W});
  field.forget();

  // The arriving text takes W from the queue, and the running dictation 2 has W as its target too.
  // So the text goes into carry and not to the desktop: not even a front check is asked for.
  const Uuid first = arrive("text1");
  ASSERT_TRUE(f().carry.has_value());
  EXPECT_EQ(f().carry->text, "text1");
  EXPECT_EQ(f().carry->dest, W);
  EXPECT_EQ(statusOf(first), kWaiting);
  EXPECT_TRUE(logged("queued result HELD: a later dictation has the same target «Editor · W», one prompt"));
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_TRUE(desk.checks.empty());
  ASSERT_EQ(field.shows.size(), 1u);
  EXPECT_EQ(field.last().icon, "media-record");
  EXPECT_EQ(field.last().title, "Aufnahme 2 läuft");
  EXPECT_EQ(field.last().subtitle, kHeldSubtitle);
  EXPECT_FALSE(field.last().autoHideAfter.has_value());
  EXPECT_TRUE(field.last().band.has_value());

  stop();
  model->setPhase(Phase::result("text2"));
  // The joining goes through the model, which is told to put the held text in front of its own
  // result. Carry is empty afterwards, so the text cannot go out a second time.
  EXPECT_TRUE(model->called("prepend text1"));
  EXPECT_FALSE(f().carry.has_value());
  EXPECT_TRUE(logged("held text joined in front of this dictation, one prompt"));
  EXPECT_FALSE(logged("held text delivered on its own"));
  // The held text went into no paste of its own; its entry keeps the waiting status.
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_EQ(statusOf(first), kWaiting);
  // W gets both as one paste once its front check says it is there.
  scheduler.advance(seconds(0.15));
  desk.answer(true);
  // The two parts are separated by a blank line, and one paste carries both.
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"text1\n\ntext2"});
  EXPECT_EQ(statusOf(first), kWaiting);
}

TEST_F(Queue, TwoQueuedForOnePlaceAndAThirdElsewhereGoInOnceTheSecondArrives) {
  launch();
  record(W);
  stop();
  record(W);
  stop();
  record(X);
  // Two places wait in the queue, oldest first, while the third dictation records for X. The
  // number 3 counts the running dictation together with the two queued before it.
  ASSERT_EQ(f().queuedTargets, (std::vector<Target>{W, W}));
  EXPECT_EQ(f().currentNumber, 3);

  // Held although the running dictation goes to X: the second W is still in the queue, and a
  // queued dictation counts as a later one just as the running one does.
  arrive("text1");
  ASSERT_TRUE(f().carry.has_value());
  // No later dictation goes to W now, only X is left, so the held text and this one leave
  // together. One front check is asked for the pair, and the outcome is written to the entry of
  // the second.
  const Uuid second = arrive("text2");
  EXPECT_FALSE(f().carry.has_value());
  ASSERT_EQ(desk.checks.size(), 1u);
  EXPECT_EQ(desk.checks[0].first, "Editor · W");
  desk.answer(true);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"text1\n\ntext2"});
  EXPECT_EQ(statusOf(second), "eingefügt");
  EXPECT_TRUE(logged("queued result pasted at cursor"));
  // The note about the dictation before, over the running recording 3.
  EXPECT_EQ(field.last().title, "Aufnahme 3 läuft");
  EXPECT_EQ(field.last().subtitle, "Diktat davor eingefügt");
  EXPECT_EQ(field.last().autoHideAfter, 4.0);
}

TEST_F(Queue, AHeldTextGoesAloneFirstWhenTheNextTextIsForAnotherPlace) {
  launch();
  record(X);
  stop();
  record(W);
  // Put in by hand: the queue holds X and the running dictation has W, so the held text meets an
  // arrival that does not match it.
  f().carry = Carry{"held", W};
  // Emptied so that position 0 below means the very first line logged by the arrival.
  logs.clear();
  const Uuid entry = arrive("for X");
  EXPECT_FALSE(f().carry.has_value());
  EXPECT_EQ(position("held text delivered on its own"), 0u);
  // Both go through the front check of their own place, the held one first.
  ASSERT_EQ(desk.checks.size(), 2u);
  EXPECT_EQ(desk.checks[0].first, "Editor · W");
  EXPECT_EQ(desk.checks[1].first, "Editor · X");
  // Each answer settles one check, in the order in which they were asked, so the pastes come out
  // in that order too.
  desk.answer(true);
  desk.answer(true);
  EXPECT_EQ(desk.pasted, (std::vector<std::string>{"held", "for X"}));
  // The held text carries no entry; only the arriving one is marked.
  ASSERT_EQ(model->statuses.size(), 1u);
  EXPECT_EQ(statusOf(entry), "eingefügt");
}

TEST_F(Queue, InCursorModeEveryTextWaitsForTheLastDictation) {
  // In this mode all places count as the same, so two later dictations are enough to hold two
  // texts in a row.
  settings.targetMode.set("cursor");
  launch();
  record(nullptr);
  stop();
  record(nullptr);
  stop();
  record(nullptr);
  const Uuid first = arrive("eins");
  const Uuid second = arrive("zwei");
  EXPECT_EQ(statusOf(first), kWaiting);
  EXPECT_EQ(statusOf(second), kWaiting);
  ASSERT_TRUE(f().carry.has_value());
  // A second held text is appended to the first with a blank line between them, so carry stays one
  // text however many arrive.
  EXPECT_EQ(f().carry->text, "eins\n\nzwei");
  EXPECT_TRUE(logged("queued result HELD: a later dictation has the same target «Cursor», one prompt"));
  // Converting the last one still counts as a later dictation.
  stop();
  EXPECT_TRUE(f().carry.has_value());
  // The last dictation takes the whole bundle in front of its own text. Nothing is pasted yet
  // because the clock has not moved since the result came.
  model->setPhase(Phase::result("drei"));
  EXPECT_TRUE(model->called("prepend eins\n\nzwei"));
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_TRUE(desk.checks.empty());
}

TEST_F(Queue, AnEmptyTextAfterAHeldOneLetsTheHeldOneGoOnWithItsEntry) {
  launch();
  record(W);
  stop();
  record(X);
  f().carry = Carry{"held", W};
  // The empty text belongs to W like the held one, so the two are joined and the result is just
  // "held". It therefore counts as the arriving dictation's delivery: its entry gets the mark, and
  // no separate delivery is logged.
  const Uuid empty = arrive("");
  EXPECT_FALSE(f().carry.has_value());
  EXPECT_FALSE(logged("held text delivered on its own"));
  desk.answer(true);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"held"});
  EXPECT_EQ(statusOf(empty), "eingefügt");
}

TEST_F(Queue, ADestinationNotInFrontGetsTheQuietDelivery) {
  launch();
  record(W);
  stop();
  record(X);
  const Uuid entry = arrive("nach W");
  // The steps are answered by hand in turn: W is not in front, the place the user is at now is
  // captured as X, then W is asked to be raised. The paste waits until W is reported as reached.
  desk.answer(false);
  desk.capturedLatest(*X);
  ASSERT_EQ(desk.raises.size(), 1u);
  EXPECT_EQ(desk.raises[0].first, "Editor · W");
  EXPECT_TRUE(desk.pasted.empty());
  // Quiet: nothing announces it; the outcome is shown.
  for (const FieldShow& shown : field.shows) EXPECT_NE(shown.icon, "edit-undo");
  desk.reached(true);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"nach W"});
  // After a raise the status names the place, unlike the plain "eingefügt" of a text whose place
  // was already in front.
  EXPECT_EQ(statusOf(entry), "eingefügt in Editor · W");
  EXPECT_EQ(field.last().title, "In «Editor · W» eingefügt");
}

TEST_F(Queue, AFrontCheckAnsweredAfterTheControllerIsGoneDoesNothing) {
  launch();
  record(W);
  stop();
  record(X);
  arrive("nach W");
  // The front check asked for by the arrival is still open here. Its callback outlives the
  // controller, so it must notice that the controller is gone and neither raise a window nor
  // paste.
  delegate.reset();
  desk.answer(false);
  EXPECT_TRUE(desk.raises.empty());
  EXPECT_TRUE(desk.pasted.empty());
}

TEST_F(Queue, ATextArrivingWhileTheQueueIsEmptyGoesToTheCursor) {
  launch();
  model->setPhase(Phase::idle());
  f().target = W;  // the current dictation's place is not the arriving text's
  // With no place left in the queue the text gets none, which means the cursor. That is why no
  // front check is asked for and the paste happens at once, without the clock moving.
  const Uuid entry = arrive("verirrt");
  EXPECT_TRUE(desk.checks.empty());
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"verirrt"});
  EXPECT_EQ(statusOf(entry), "eingefügt");
  const FieldShow& show = field.last();
  EXPECT_EQ(show.icon, "emblem-ok");
  EXPECT_EQ(show.title, "Diktat davor eingefügt");
  EXPECT_FALSE(show.subtitle.has_value());
  EXPECT_EQ(show.autoHideAfter, 2.5);
  EXPECT_FALSE(show.band.has_value());
}

// The one-time question about pasting is modal: while it is open the main loop runs on, the user may
// record again, and a queued text may come back. That text goes its way once, and the question's end
// neither repeats nor drops it.
TEST_F(Queue, AQueuedResultArrivingWhileTheOnboardingQuestionIsOpenIsDeliveredOnce) {
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "settings opened" : "copy only");
    // The question needs all three: no permission, auto-paste switched on, and no stored record
    // that it was asked before. Each round sets them again because the round before changes them.
    trusted = false;
    answer = accept;
    settings.autoPaste.set(true);
    (void)defaults.remove("axOnboardingBuild");
    desk = fakes::Desk{};
    std::optional<Uuid> queuedEntry;
    DictationControllerPorts p = ports();
    // Stands in for the modal question: what runs in here happens inside the controller's handling
    // of the result "eins", before the answer is returned. It uses the fixture's delegate, which
    // by then is the controller built below.
    p.askOnboarding = [&](const OnboardingQuestion& question) {
      questions.push_back(question);
      // Dictation 2 recorded for W and stopped; dictation 3 started while 2 converts; 2's text returns.
      delegate->hotKeyPressed();
      f().target = W;
      stop();
      delegate->hotKeyPressed();
      queuedEntry = arrive("zwei");
      return answer;
    };
    questions.clear();
    // Built and started by hand instead of through launch(), so that it gets the ports with the
    // changed question.
    delegate = std::make_unique<DictationController>(std::move(p));
    delegate->applicationDidFinishLaunching();
    logs.clear();
    field.forget();

    model->setPhase(Phase::recording());
    stop();
    // This result opens the question. When the call returns, dictation 2 has already been
    // delivered and dictation 3 is recording.
    model->setPhase(Phase::result("eins"));
    ASSERT_EQ(questions.size(), 1u);
    ASSERT_TRUE(queuedEntry.has_value());
    EXPECT_TRUE(f().queuedTargets.empty());
    // The rest of the handling of "eins" runs after the question closes and must leave the
    // recording started meanwhile alone.
    EXPECT_EQ(model->phase().kind, Kind::recording);
    // Long enough for a delayed second delivery to show up, if one had been scheduled.
    scheduler.advance(seconds(10));

    // "zwei" is the newer text, so this also shows that "eins" was not copied over it once the
    // question had closed.
    EXPECT_EQ(desk.clipboard, "zwei");
    EXPECT_TRUE(desk.pasted.empty());
    EXPECT_TRUE(desk.checks.empty());
    EXPECT_TRUE(desk.raises.empty());
    EXPECT_FALSE(f().carry.has_value());
    const auto marks = std::count_if(model->statuses.begin(), model->statuses.end(),
                                     [&](const auto& s) { return s.first == queuedEntry; });
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(statusOf(*queuedEntry), "kopiert, nicht eingefügt");
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "queued result copied only"), 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "AX onboarding dialog shown"), 1);
    // Choosing copy only switches auto-paste off; opening the settings leaves it on.
    EXPECT_EQ(settings.autoPaste.get(), accept);
    // The note about dictation 2 stands over recording 3.
    EXPECT_EQ(field.last().title, "Aufnahme 2 läuft");
    EXPECT_EQ(field.last().subtitle, "Diktat davor liegt in der Zwischenablage");
  }
}

// Where a queued text lands at the focus, what the history says and what the user reads, by the state of
// the desktop and the switches.
TEST_F(Queue, AQueuedTextAtTheFocusIsPastedOnlyWhereThatIsAllowedAndPossible) {
  // The first five members set up the desktop and the switches, front being the application in
  // front. The rest is expected: status goes to the history entry, note is the field's title, line
  // is logged.
  struct Case {
    const char* name;
    bool trusted;
    bool autoPaste;
    bool onlyClaude;
    std::optional<std::string> front;
    bool textField;
    bool pasted;
    std::string status;
    std::string note;
    std::string line;
  };
  // The last case fixes the order of the tests: missing permission is looked at before the Claude
  // Code rule, so the text counts as merely copied and not as blocked, although another
  // application is in front.
  const std::vector<Case> cases = {
      {"pasted", true, true, false, "org.example.editor", true, true, "eingefügt", "Diktat davor eingefügt",
       "queued result pasted at cursor"},
      {"only Claude Code, a Claude Code host in front", true, true, true, "claude", true, true, "eingefügt",
       "Diktat davor eingefügt", "queued result pasted at cursor"},
      {"only Claude Code, another application", true, true, true, "org.example.editor", true, false,
       "nicht eingefügt: nur Claude Code erlaubt",
       "Diktat davor nur kopiert: hier wird nicht eingefügt (nur Claude Code)",
       "queued result NOT pasted: outside Claude Code"},
      {"only Claude Code, no front application", true, true, true, std::nullopt, true, false,
       "nicht eingefügt: nur Claude Code erlaubt",
       "Diktat davor nur kopiert: hier wird nicht eingefügt (nur Claude Code)",
       "queued result NOT pasted: outside Claude Code"},
      {"no text field", true, true, false, "org.example.editor", false, false, "kopiert, nicht eingefügt",
       "Diktat davor liegt in der Zwischenablage", "queued result copied only"},
      {"auto-paste off", true, false, false, "org.example.editor", true, false, "kopiert, nicht eingefügt",
       "Diktat davor liegt in der Zwischenablage", "queued result copied only"},
      {"no permission, even with only Claude Code on", false, true, true, "org.example.editor", true, false,
       "kopiert, nicht eingefügt", "Diktat davor liegt in der Zwischenablage", "queued result copied only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trusted = c.trusted;
    settings.autoPaste.set(c.autoPaste);
    settings.onlyClaudeCode.set(c.onlyClaude);
    // A new desktop for each case, so that the clipboard and the list of pastes hold nothing from
    // the case before.
    desk = fakes::Desk{};
    desk.front = c.front;
    desk.focus = c.textField ? AutoPaste::Target::textField("AXTextField") : AutoPaste::Target::noTextField("AXButton");
    launch();
    const Uuid entry = arrive("Der Text");
    // Holds for all cases: the text is on the clipboard whether it is pasted or not, so the user
    // can still paste it by hand.
    EXPECT_EQ(desk.clipboard, "Der Text");
    EXPECT_EQ(desk.pasted.size(), c.pasted ? 1u : 0u);
    EXPECT_EQ(statusOf(entry), c.status);
    EXPECT_EQ(field.last().title, c.note);
    EXPECT_TRUE(logged(c.line));
  }
}

TEST_F(Queue, AQueuedTextTheClipboardDoesNotTakeStaysCopiedAndSaysSo) {
  desk.pasteWorks = false;
  settings.pressEnter.set(true);
  launch();
  const Uuid entry = arrive("Der Text");
  EXPECT_TRUE(desk.pasted.empty());
  EXPECT_EQ(statusOf(entry), "kopiert, nicht eingefügt");
  EXPECT_EQ(field.last().title, "Diktat davor liegt in der Zwischenablage");
  EXPECT_TRUE(logged("queued result NOT pasted: the clipboard did not read back or the keys could not be sent"));
  // Well past the 0.4 seconds after which Return would follow a paste that worked. A paste that
  // failed must not send it, as Enter would then act on whatever is at the cursor without the
  // text.
  scheduler.advance(seconds(1));
  EXPECT_EQ(desk.returns, 0);
}

TEST_F(Queue, ReturnFollowsAQueuedPasteWhenAsked) {
  settings.pressEnter.set(true);
  launch();
  const Uuid entry = arrive("mit Enter");
  // The status is written together with the paste, before the key is sent. The two steps below pin
  // the delay: nothing after 0.39 seconds, one Return at 0.40.
  EXPECT_EQ(statusOf(entry), "eingefügt und Enter gedrückt");
  scheduler.advance(seconds(0.39));
  EXPECT_EQ(desk.returns, 0);
  scheduler.advance(seconds(0.01));
  EXPECT_EQ(desk.returns, 1);

  // Permission gone before the key is due: no Return.
  arrive("noch einer");
  trusted = false;
  scheduler.advance(seconds(1));
  EXPECT_EQ(desk.returns, 1);
}

TEST_F(Queue, NothingIsHeldWhilePastingIsImpossible) {
  for (const bool autoPaste : {true, false}) {
    SCOPED_TRACE(autoPaste ? "no permission" : "auto-paste off");
    // Each round blocks pasting in one way only: first the switch is on without permission, then
    // permission is there with the switch off.
    trusted = !autoPaste;
    settings.autoPaste.set(autoPaste);
    desk = fakes::Desk{};
    launch();
    record(W);
    stop();
    record(W);
    // The running dictation has the same place W, which would otherwise hold this text. As no
    // joint paste can follow, it is copied at once and its entry gets a final status.
    const Uuid entry = arrive("text1");
    EXPECT_FALSE(f().carry.has_value());
    EXPECT_EQ(statusOf(entry), "kopiert, nicht eingefügt");
    EXPECT_EQ(desk.clipboard, "text1");
    EXPECT_EQ(field.last().subtitle, "Diktat davor liegt in der Zwischenablage");
  }
}

// The note about the dictation before, drawn over whatever the current dictation shows.
TEST_F(Queue, TheNoteFollowsWhatTheCurrentDictationShows) {
  // The phase, hold and countdown describe the current dictation, stillQueued is the number left
  // after the arrival, and text is what arrives. The members after that are what the field must
  // show.
  struct Case {
    const char* name;
    Kind phase;
    bool hold;
    bool countdown;
    int stillQueued;
    std::string text;
    std::string icon;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<double> hide;
    bool band;
  };
  const std::string converting = "Wird umgewandelt …";
  const std::string more = " · Jede Aufnahme an ihr Ziel · gleiches Ziel: alles zusammen, sobald die letzte fertig ist";
  const std::vector<Case> cases = {
      {"recording, nothing more queued", Kind::recording, false, false, 0, "t", "media-record", "Aufnahme läuft",
       "Diktat davor eingefügt", 4.0, true},
      {"hold recording", Kind::recording, true, false, 0, "t", "fn", "Aufnahme läuft, solange du hältst",
       "Diktat davor eingefügt", std::nullopt, true},
      {"converting without countdown", Kind::transcribing, false, false, 0, "t", "waveform", converting,
       "Diktat davor eingefügt", std::nullopt, true},
      {"countdown: the countdown stays, no note", Kind::transcribing, false, true, 0, "t", "waveform", converting,
       "Du kannst weiterarbeiten · der Text kommt ans Ziel", std::nullopt, true},
      {"idle", Kind::idle, false, false, 0, "t", "emblem-ok", "Diktat davor eingefügt", std::nullopt, 2.5, false},
      {"idle, another still converting", Kind::idle, false, false, 1, "t", "emblem-ok", "Diktat davor eingefügt" + more,
       std::nullopt, 2.5, false},
      {"idle, nothing recognised", Kind::idle, false, false, 0, "", "dialog-warning",
       "Ein Diktat davor: nichts erkannt (liegt im Verlauf)", std::nullopt, 2.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    if (c.phase != Kind::idle) {
      model->setPhase(Phase::recording());
      f().target = W;  // the arriving text's place is the cursor: nothing later goes there
    }
    if (c.phase == Kind::transcribing) {
      // A model that is not ready gives a conversion without a countdown, which is how the two
      // converting cases are told apart.
      model->ready = c.countdown;
      stop();
    }
    f().holdDictation = c.hold;
    // One more than the case names, because arrive() takes one off before it calls the controller.
    // For stillQueued 1 the count goes from 2 to 1, and the title gets the sentence about the
    // remaining dictations.
    model->queued = c.stillQueued + 1;
    field.forget();
    arrive(c.text);
    ASSERT_EQ(field.shows.size(), 1u);
    const FieldShow& show = field.last();
    EXPECT_EQ(show.icon, c.icon);
    EXPECT_EQ(show.title, c.title);
    // In the countdown case this is the countdown's own subtitle: the field is drawn once more,
    // but the note about the dictation before is left out so that the countdown stays readable.
    EXPECT_EQ(show.subtitle, c.subtitle);
    EXPECT_EQ(show.autoHideAfter, c.hide);
    EXPECT_EQ(show.band.has_value(), c.band);
    EXPECT_EQ(show.countdownEnd.has_value(), c.countdown);
  }
}

// A dictation before that came to no text is said as its entry says it: a conversion that failed never reads
// as "nichts erkannt", which tells the user that the recording, the only copy, holds nothing.
TEST_F(Queue, ADictationBeforeWithoutTextIsSaidAsItsEntrySaysIt) {
  struct Case {
    const char* name;
    std::optional<std::string> entrySays;
    std::string said;
  };
  // The words of the entry go into the sentence unchanged. An entry without a status falls back to
  // "nichts erkannt".
  const std::vector<Case> cases = {
      {"nothing recognised", "nichts erkannt", "Ein Diktat davor: nichts erkannt (liegt im Verlauf)"},
      {"the conversion failed", "Umwandlung fehlgeschlagen",
       "Ein Diktat davor: Umwandlung fehlgeschlagen (liegt im Verlauf)"},
      {"the entry says nothing", std::nullopt, "Ein Diktat davor: nichts erkannt (liegt im Verlauf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("while idle");
      launch();
      field.forget();
      // While idle the sentence is the title of a field of its own. Over a running recording, as
      // in the second block, the title belongs to the recording and the sentence becomes the
      // subtitle.
      arrive("", c.entrySays);
      ASSERT_EQ(field.shows.size(), 1u);
      EXPECT_EQ(field.last().title, c.said);
      EXPECT_EQ(field.last().icon, "dialog-warning");
    }
    {
      SCOPED_TRACE("while the next one records");
      launch();
      record(W);
      stop();
      record(X);
      field.forget();
      arrive("", c.entrySays);
      ASSERT_FALSE(field.shows.empty());
      EXPECT_EQ(field.last().subtitle, c.said);
      EXPECT_TRUE(desk.pasted.empty()) << "nothing to paste";
    }
  }
}

TEST_F(Queue, AHeldTextIsAnnouncedOverTheDictationThatWillTakeIt) {
  struct Case {
    const char* name;
    Kind phase;
    bool hold;
    std::optional<std::string> icon;  // none: the field is left alone
    std::string title;
  };
  const std::vector<Case> cases = {
      {"recording by hot key", Kind::recording, false, "media-record", "Aufnahme 2 läuft"},
      {"recording by the hold key", Kind::recording, true, "fn", "Aufnahme 2 läuft, solange du hältst"},
      {"converting", Kind::transcribing, false, "waveform", "Wird umgewandelt …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    record(W);
    stop();
    record(W);
    f().holdDictation = c.hold;
    if (c.phase == Kind::transcribing) {
      // Leaves the conversion without a countdown, so the field shows the converting title with
      // the note about the held text below it.
      model->ready = false;
      stop();
    }
    field.forget();
    arrive("text1");
    ASSERT_TRUE(f().carry.has_value());
    ASSERT_EQ(field.shows.size(), 1u);
    EXPECT_EQ(field.last().icon, *c.icon);
    EXPECT_EQ(field.last().title, c.title);
    EXPECT_EQ(field.last().subtitle, kHeldSubtitle);
    EXPECT_FALSE(field.last().autoHideAfter.has_value());
    EXPECT_TRUE(field.last().band.has_value());
  }
}

TEST_F(Queue, AResultForAnotherPlaceLetsTheHeldTextGoAloneFirst) {
  launch();
  record(X);
  // Put in by hand with a place other than the X of the running dictation, so the result cannot
  // take the held text along.
  f().carry = Carry{"held", W};
  stop();
  model->setPhase(Phase::result("jetzt"));
  EXPECT_FALSE(model->called("prepend held"));
  EXPECT_TRUE(logged("held text delivered on its own"));
  EXPECT_FALSE(f().carry.has_value());
  // Only the held text has asked for its front check so far. The result's own delivery has not got
  // that far, because the clock has not moved since it came.
  ASSERT_EQ(desk.checks.size(), 1u);
  EXPECT_EQ(desk.checks[0].first, "Editor · W");
}

TEST_F(Queue, TheSamePlaceRule) {
  // All targets made here share pid 7 and have no title. The given function runs last, so it can
  // add a pane, session or tab and also replace the pid.
  const auto make = [](auto fill) {
    DictationTarget t;
    t.pid = 7;
    t.appName = "App";
    fill(t);
    return std::make_shared<const DictationTarget>(std::move(t));
  };
  struct Case {
    const char* name;
    Target a;
    Target b;
    // The expected answer in each of the two target modes. In "cursor" it is true for all cases,
    // since every text goes to wherever the cursor is.
    bool auto_;
    bool cursor;
  };
  // A pane, session or tab on both sides decides by its own id, whatever pid and title say:
  // "/dev/pts/3" in processes 7 and 8 is one place. A session against a plain window is two
  // places. Otherwise pid and title must both match, so pid 5 without a title differs from pid 5
  // with an empty one, while a pane and a tab, both pid 7 without a title, match.
  const std::vector<Case> cases = {
      {"both at the cursor", nullptr, nullptr, true, true},
      {"cursor and a window", nullptr, W, false, true},
      {"a window and the cursor", W, nullptr, false, true},
      {"one window twice", W, window(100, "W"), true, true},
      {"same process, other title", W, window(100, "V"), false, true},
      {"same title, other process", W, window(101, "W"), false, true},
      {"no titles on both", window(5, std::nullopt), window(5, std::nullopt), true, true},
      {"one title missing", window(5, std::nullopt), window(5, ""), false, true},
      {"same pane, other titles and processes", make([](DictationTarget& t) {
         t.termSession = "/dev/pts/3";
         t.windowTitle = "a";
       }),
       make([](DictationTarget& t) {
         t.pid = 8;
         t.termSession = "/dev/pts/3";
         t.windowTitle = "b";
       }),
       true, true},
      {"other panes", make([](DictationTarget& t) { t.termSession = "/dev/pts/3"; }),
       make([](DictationTarget& t) { t.termSession = "/dev/pts/4"; }), false, true},
      {"same session", make([](DictationTarget& t) { t.session = session("local_1"); }), make([](DictationTarget& t) {
         t.pid = 9;
         t.session = session("local_1");
       }),
       true, true},
      {"other sessions", make([](DictationTarget& t) { t.session = session("local_1"); }),
       make([](DictationTarget& t) { t.session = session("local_2"); }), false, true},
      {"a session and the plain window of its process",
       make([](DictationTarget& t) { t.session = session("local_1"); }), make([](DictationTarget&) {}), false, true},
      {"same tab", make([](DictationTarget& t) { t.browserTab = "5|1"; }), make([](DictationTarget& t) {
         t.browserTab = "5|1";
         t.windowTitle = "other";
       }),
       true, true},
      {"a pane and a tab of one process fall back to the window",
       make([](DictationTarget& t) { t.termSession = "/dev/pts/3"; }),
       make([](DictationTarget& t) { t.browserTab = "5|1"; }), true, true},
  };
  // One controller serves all cases: the target mode is read at each comparison, so changing the
  // setting between the two calls is enough.
  launch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.targetMode.set("auto");
    EXPECT_EQ(delegate->sameDestination(c.a, c.b), c.auto_);
    settings.targetMode.set("cursor");
    EXPECT_EQ(delegate->sameDestination(c.a, c.b), c.cursor);
  }
}

}  // namespace
}  // namespace quindle::app
