// The paste at the cursor on the fake desktop and a virtual clock: what the focus and the application in
// front decide, «Nur in Claude Code», a Claude Code host's input field, a clipboard that does not take the
// text, quiet pastes, Return after the paste, and a captured place checked before pasting.
#include <gtest/gtest.h>

#include "app/controller/DictationController.h"
#include "app/targets/DictationTarget.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using Phase = AppStatePhase;
using Uuid = platform::uuid::Uuid;
using Target = AutoPaste::Target;

class Paste : public fakes::Controller {
 public:
  // A finished text on the clipboard, waiting for its paste.
  void ready(const std::string& text) {
    // pasteNow takes no text: it reads the text and its history entry from the model, so both have
    // to be set before the call.
    model->lastText = text;
    // A new id for each text lets a test tell which entry a status was written to.
    model->entry = Uuid::random();
    // Statuses, shows and log lines of the launch go away, so the tests can compare the whole log
    // and count shows. Hence ready() comes after launch().
    model->statuses.clear();
    field.forget();
    logs.clear();
  }
  // Moves the virtual clock, which runs what falls due in that span; no real time passes.
  void wait(double secs) { scheduler.advance(seconds(secs)); }
  // Statuses are pairs of entry and text; this gives the text of the newest one, or nothing if
  // none was written since ready().
  [[nodiscard]] std::optional<std::string> lastStatus() const {
    if (model->statuses.empty()) return std::nullopt;
    return model->statuses.back().second;
  }
};

// The rows fix the order of the decisions. «Nur in Claude Code» blocks even with a text field in
// focus. Then the focus counts, where an unknown one is still pasted into and a known non-text one
// is not. A failing paste comes last.
TEST_F(Paste, TheFocusAndTheApplicationInFrontDecide) {
  struct Case {
    const char* name;
    bool onlyClaude;
    std::optional<std::string> appID;
    std::optional<std::string> appName;
    std::vector<std::string> windowClass;
    // The answers to successive reads of the focus. Two entries describe a host whose input field
    // is focused between the reads.
    std::vector<Target> focus;
    // Whether the desktop carries out the paste at all; pasted, below, is what the controller has
    // to achieve.
    bool pasteWorks;
    bool pasted;
    // The recorded attempts to focus a host's input field. Empty where the first read already
    // settles the matter or the application is no such host.
    std::vector<int> focusedFields;
    const char* status;
    const char* title;
    std::optional<std::string> subtitle;
    std::string line;
  };
  const Target input = Target::textField("AXTextField");
  const Target button = Target::noTextField("AXButton");
  const std::vector<Case> cases = {
      {"text field",
       false,
       "org.example.editor",
       "Editor",
       {},
       {input},
       true,
       true,
       {},
       "eingefügt",
       "Eingefügt",
       "Der Text steht an deinem Cursor",
       R"(result auto-pasted at cursor (waited 1.3s for countdown, focus: textField("AXTextField")))"},
      {"an application without accessibility",
       false,
       "xterm",
       "XTerm",
       {},
       {Target::unknown("AX-Fehler 2")},
       true,
       true,
       {},
       "eingefügt",
       "Eingefügt",
       "Der Text steht an deinem Cursor",
       R"(result auto-pasted at cursor (waited 1.3s for countdown, focus: unknown("AX-Fehler 2")))"},
      {"a button",
       false,
       "org.example.editor",
       "Editor",
       {},
       {button},
       true,
       false,
       {},
       "kein Cursor, nur kopiert",
       "In der Zwischenablage",
       "Kein Textfeld mit Cursor gefunden · Strg+V, wo du willst",
       "NOT pasted: no text cursor (focus: AXButton), text stays in clipboard"},
      {"nothing in focus",
       false,
       "org.example.editor",
       "Editor",
       {},
       {Target::noTextField("nichts im Fokus")},
       true,
       false,
       {},
       "kein Cursor, nur kopiert",
       "In der Zwischenablage",
       "Kein Textfeld mit Cursor gefunden · Strg+V, wo du willst",
       "NOT pasted: no text cursor (focus: nichts im Fokus), text stays in clipboard"},
      {"only Claude Code, another application",
       true,
       "org.example.editor",
       "Editor",
       {},
       {input},
       true,
       false,
       {},
       "nicht eingefügt: nur Claude Code erlaubt",
       "Nicht eingefügt, nur kopiert",
       "In Editor wird nicht eingefügt: «Nur in Claude Code» ist an",
       "NOT pasted: «nur Claude Code» is on, front app Editor"},
      {"only Claude Code, an application without id or name",
       true,
       std::nullopt,
       std::nullopt,
       {},
       {input},
       true,
       false,
       {},
       "nicht eingefügt: nur Claude Code erlaubt",
       "Nicht eingefügt, nur kopiert",
       "In dieser App wird nicht eingefügt: «Nur in Claude Code» ist an",
       "NOT pasted: «nur Claude Code» is on, front app ?"},
      {"only Claude Code, a host in front",
       true,
       "xterm",
       "XTerm",
       {},
       {input},
       true,
       true,
       {},
       "eingefügt",
       "Eingefügt",
       "Der Text steht an deinem Cursor",
       R"(result auto-pasted at cursor (waited 1.3s for countdown, focus: textField("AXTextField")))"},
      {"a host whose input field takes the focus",
       false,
       "claude",
       "Claude",
       {},
       {button, input},
       true,
       true,
       {4242},
       "eingefügt",
       "Eingefügt",
       "Der Text steht an deinem Cursor",
       R"(result auto-pasted at cursor (waited 1.3s for countdown, focus: textField("AXTextField")))"},
      {"a host without an input field",
       false,
       "claude",
       "Claude",
       {},
       {button, button},
       true,
       false,
       {4242},
       "kein Cursor, nur kopiert",
       "In der Zwischenablage",
       "Kein Textfeld mit Cursor gefunden · Strg+V, wo du willst",
       "NOT pasted: no text cursor (focus: AXButton), text stays in clipboard"},
      {"only Claude Code, a terminal known by its window class",
       true,
       "debian-xterm",
       "XTerm",
       {"xterm", "XTerm"},
       {input},
       true,
       true,
       {},
       "eingefügt",
       "Eingefügt",
       "Der Text steht an deinem Cursor",
       R"(result auto-pasted at cursor (waited 1.3s for countdown, focus: textField("AXTextField")))"},
      {"a clipboard that does not read back",
       false,
       "org.example.editor",
       "Editor",
       {},
       {input},
       false,
       false,
       {},
       "kopiert, nicht eingefügt",
       "Kopiert, nicht eingefügt",
       "Einfügen mit Strg+V, wo du willst",
       "NOT pasted: the paste did not go through (the line before says why), text stays in clipboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.onlyClaudeCode.set(c.onlyClaude);
    // A fresh desk drops the pastes, focus reads and attempts of the row before, so the counts
    // below belong to this row.
    desk = fakes::Desk{};
    desk.front = c.appID;
    desk.frontName = c.appName;
    desk.frontClass = c.windowClass;
    desk.focus = c.focus.back();
    // For the row {button, input} the first read finds a button, the host's field is focused, and
    // the second read finds the text field, so the paste goes ahead. With {button, button} the
    // second read fails too and the text stays on the clipboard.
    desk.focusAnswers = c.focus;
    desk.pasteWorks = c.pasteWorks;
    launch();
    ready("Der Text");
    // The 1.3 seconds already waited are not waited again here; they come back in the log line as
    // «waited 1.3s». The first flag is quiet, off here, so each outcome shows in the field.
    delegate->pasteNow(1.3, false, false);
    EXPECT_EQ(desk.pasted.size(), c.pasted ? 1u : 0u);
    EXPECT_EQ(desk.focusedFields, c.focusedFields);
    EXPECT_EQ(lastStatus(), c.status);
    ASSERT_EQ(field.shows.size(), 1u);
    EXPECT_EQ(field.last().title, c.title);
    EXPECT_EQ(field.last().subtitle, c.subtitle);
    // Compares the whole log, so an additional line fails as well as a wrong one.
    EXPECT_EQ(logs, std::vector<std::string>{c.line});
  }
}

// The second read of the focus is for Claude Code hosts. Elsewhere one answer without a text field
// is final: no attempt to focus a field and no second look.
TEST_F(Paste, AnotherApplicationWithoutATextFieldIsLookedAtOnce) {
  desk.focus = Target::noTextField("AXButton");
  launch();
  ready("Text");
  delegate->pasteNow(0, false, false);
  EXPECT_EQ(desk.focusReads, 1);
  EXPECT_TRUE(desk.focusedFields.empty());
}

TEST_F(Paste, AQuietPasteShowsNothingButABlockedOne) {
  launch();
  ready("leise");
  delegate->pasteNow(0, true, false);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"leise"});
  EXPECT_EQ(lastStatus(), "eingefügt");
  EXPECT_EQ(field.calls(), 0u);
  // Quiet concerns the field; the status and the log line are written all the same.
  EXPECT_EQ(logs.size(), 1u);

  // Changed while the controller is running: the next paste has to read the setting anew, without
  // another launch.
  settings.onlyClaudeCode.set(true);
  ready("gesperrt");
  delegate->pasteNow(0, true, false);
  // Still the one paste from before; the blocked text added none.
  EXPECT_EQ(desk.pasted.size(), 1u);
  EXPECT_EQ(lastStatus(), "nicht eingefügt: nur Claude Code erlaubt");
  // Quiet does not hide a blocked paste, since the user would otherwise expect the text to have
  // arrived.
  ASSERT_EQ(field.shows.size(), 1u);
  EXPECT_EQ(field.last().icon, "changes-prevent");
  EXPECT_EQ(field.last().autoHideAfter, 6.0);
}

// Three separate reasons, each enough to stop the paste, end in the same status, field and log
// line.
TEST_F(Paste, APausedOrImpossiblePasteOnlyCopies) {
  struct Case {
    const char* name;
    bool held;
    bool autoPaste;
    bool trusted;
  };
  for (const Case& c : {Case{"paused", true, true, true}, Case{"auto-paste off", false, false, true},
                        Case{"no permission", false, true, false}}) {
    SCOPED_TRACE(c.name);
    settings.autoPaste.set(c.autoPaste);
    trusted = c.trusted;
    launch();
    ready("kopiert");
    f().pasteHeld = c.held;
    // Puts a waiting paste in place, so the checks of pendingPaste and countdownEnd below show
    // that pasteNow ended the wait.
    textWaitsForPaste();
    // Called as quiet, and the field still has to say that the text was merely copied.
    delegate->pasteNow(0, true, false);
    EXPECT_TRUE(desk.pasted.empty());
    EXPECT_EQ(lastStatus(), "nur kopiert");
    EXPECT_EQ(f().pendingPaste, 0u);
    EXPECT_FALSE(f().countdownEnd.has_value());
    ASSERT_EQ(field.shows.size(), 1u);
    EXPECT_EQ(field.last().title, "Kopiert, nicht eingefügt");
    EXPECT_EQ(field.last().subtitle, "Einfügen mit Strg+V, wo du willst");
    EXPECT_EQ(field.last().autoHideAfter, 4.5);
    EXPECT_EQ(logs, std::vector<std::string>{"result copied only (auto-paste held by user)"});
  }
}

TEST_F(Paste, SendNowPastesWithAutoPasteOffAndPressesReturn) {
  settings.autoPaste.set(false);
  launch();
  ready("abschicken");
  // Stands in for both switches at once: the paste comes although auto-paste is off, and Return
  // follows it.
  f().sendNow = true;
  delegate->pasteNow(0, false, false);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"abschicken"});
  EXPECT_EQ(lastStatus(), "eingefügt und Enter gedrückt");
  EXPECT_EQ(field.last().title, "Eingefügt und abgeschickt");
  EXPECT_EQ(field.last().icon, "return");
  // Return waits until the application has had time to take the paste. None has come at 0.39
  // seconds, and one has by 0.41, so the delay lies between the two.
  wait(0.39);
  EXPECT_EQ(desk.returns, 0);
  wait(0.02);
  EXPECT_EQ(desk.returns, 1);
  EXPECT_TRUE(logged("Enter pressed after paste"));
}

TEST_F(Paste, APauseBeforeReturnKeepsTheTextFromBeingSent) {
  settings.pressEnter.set(true);
  launch();
  ready("nicht senden");
  delegate->pasteNow(0, false, false);
  wait(0.2);
  // Set between the paste and the Return. The hold therefore has to be looked at again when Return
  // is due; a check at paste time alone would send the text.
  f().pasteHeld = true;
  wait(1);
  EXPECT_EQ(desk.pasted.size(), 1u);
  EXPECT_EQ(desk.returns, 0);
  EXPECT_FALSE(logged("Enter pressed after paste"));

  // Keys that cannot be sent any more: nothing posted, the line written all the same.
  f().pasteHeld = false;
  ready("ohne Taste");
  delegate->pasteNow(0, false, false);
  // The permission goes after the paste was made but before Return is due, so the paste itself
  // still succeeds.
  trusted = false;
  wait(0.4);
  EXPECT_EQ(desk.returns, 0);
  EXPECT_TRUE(logged("Enter pressed after paste"));
}

TEST_F(Paste, APasteOfTheRememberedTextEndsTheRemembering) {
  launch();
  ready("gemerkt");
  // Remembered under the entry that is about to be pasted, so a successful paste has placed this
  // text and the memory can go.
  f().unplaced = Unplaced{f().currentSlot, "gemerkt", model->entry, scheduler.now()};
  delegate->pasteNow(0, false, false);
  EXPECT_FALSE(f().unplaced.has_value());

  // Here both text and entry differ from what is pasted next; a paste of something else must not
  // forget a text that still has no place.
  f().unplaced = Unplaced{f().currentSlot, "ein anderer", Uuid::random(), scheduler.now()};
  ready("dieser");
  delegate->pasteNow(0, false, false);
  EXPECT_TRUE(f().unplaced.has_value());
}

// Builds a new target with the same contents on each call, so a test can ask place()->label() for
// the expected text without keeping the one it handed over.
std::shared_ptr<const DictationTarget> place() {
  DictationTarget t;
  t.pid = 100;
  t.appName = "Editor";
  t.windowTitle = "W";
  return std::make_shared<const DictationTarget>(std::move(t));
}

TEST_F(Paste, ACapturedPlaceIsCheckedBeforeThePaste) {
  settings.targetMode.set("auto");
  launch();
  f().target = place();
  ready("ans Ziel");
  delegate->pasteNow(0.5, true, false);
  // pasteNow has merely asked the desk whether the place is in front; nothing may be pasted until
  // the answer comes.
  EXPECT_TRUE(desk.pasted.empty());
  ASSERT_EQ(desk.checks.size(), 1u);
  EXPECT_EQ(desk.checks[0].first, place()->label());
  // In front: from here it is an ordinary paste at the cursor, and the 0.5 seconds given to
  // pasteNow reach the log line through the check.
  desk.answer(true);
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"ans Ziel"});
  EXPECT_TRUE(logged(R"(result auto-pasted at cursor (waited 0.5s for countdown, focus: textField("AXTextField")))"));

  // Not in front: delivered into it, never quietly, with the text and entry read before the check.
  ready("weg");
  // Kept because the model's entry is replaced before the answer, and the status has to go to this
  // one.
  const auto entry = model->entry;
  delegate->pasteNow(0, true, false);
  // Text and entry change while the check is still open, as a following dictation could do. If
  // they were read after the answer, «später» would be pasted and the status would land on the
  // wrong entry.
  model->lastText = "später";
  model->entry = Uuid::random();
  desk.answer(false);
  // Before raising the target the controller asks for the place now in front. None could be
  // captured here, and the delivery goes on all the same.
  desk.capturedLatest(std::nullopt);
  ASSERT_EQ(desk.raises.size(), 1u);
  // The paste was asked for as quiet, yet a delivery that brings another window to the front is
  // announced.
  EXPECT_EQ(field.last().title, "Kommt in «" + place()->label() + "»");
  // The paste follows once the target is reported as reached, not when the raise is requested.
  desk.reached(true);
  EXPECT_EQ(desk.pasted.back(), "weg");
  EXPECT_EQ(model->statuses.back(), std::make_pair(std::optional<Uuid>(entry), "eingefügt in " + place()->label()));

  // The controller gone before the answer: nothing happens.
  ready("zu spät");
  delegate->pasteNow(0, false, false);
  // The check is still open when the controller goes, so its answer reaches a callback whose owner
  // no longer exists.
  delegate.reset();
  desk.answer(true);
  // The two pastes from before; the late answer added none.
  EXPECT_EQ(desk.pasted.size(), 2u);
}

// The target is set as in the test above, so the mode alone decides: with «cursor» the paste
// happens within the call, without asking the desk.
TEST_F(Paste, InCursorModeACapturedPlaceIsNotChecked) {
  settings.targetMode.set("cursor");
  launch();
  f().target = place();
  ready("am Cursor");
  delegate->pasteNow(0, false, false);
  EXPECT_TRUE(desk.checks.empty());
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"am Cursor"});
}

}  // namespace
}  // namespace quindle::app
