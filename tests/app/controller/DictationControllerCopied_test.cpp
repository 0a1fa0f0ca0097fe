// A text left on the clipboard, on the fake desktop and a virtual clock, with another program that takes the
// clipboard right after each of our sets: the history and the field say "kopiert" only once the clipboard is
// seen to keep the text, and otherwise that it is not there but in the history.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/controller/DictationController.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using Phase = AppStatePhase;
using Uuid = platform::uuid::Uuid;

const std::string kNotCopied = "nicht in der Zwischenablage, nur im Verlauf";

class Copied : public fakes::Controller {
 public:
  Copied() {
    desk.clipboardAskable = true;
    // The question whether to paste was answered for this build: it does not stand in front of the outcome.
    (void)defaults.set("axOnboardingBuild", platform::json::Value(*build));
  }
  // A dictation converted without a countdown, as a hold ends; `meanwhile` runs while it converts.
  Uuid finish(const std::string& text, const std::function<void()>& meanwhile = {}) {
    model->setPhase(Phase::recording());
    model->setPhase(Phase::transcribing());
    if (meanwhile) meanwhile();
    f().countdownEnd.reset();
    model->entry = Uuid::random();
    model->statuses.clear();
    field.forget();
    logs.clear();
    model->setPhase(Phase::result(text));
    return *model->entry;
  }
  [[nodiscard]] std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& entry : model->statuses) out.push_back(entry.second);
    return out;
  }
  void wait(double secs) { scheduler.advance(seconds(secs)); }
  // Until the paste's keys went out, in steps well under the look at the clipboard that follows them.
  void waitForPaste() {
    for (int i = 0; i < 100 && desk.pasted.empty(); ++i) wait(DictationController::kClipboardSettleSeconds / 5);
  }
  // Long enough for every look at the clipboard and the quick paste before them.
  static constexpr double kSettled = 1.0;
};

// Every road that leaves the text on the clipboard instead of pasting it.
struct Road {
  const char* name;
  std::function<void(Copied&)> before;  // before launch
  std::function<void(Copied&)> meanwhile;
  const char* status;  // when the clipboard keeps the text
};

std::vector<Road> roads() {
  return {
      {"pasting off", [](Copied& t) { t.settings.autoPaste.set(false); }, {}, "kopiert, nicht eingefügt"},
      {"a button in focus",
       [](Copied& t) { t.desk.focus = AutoPaste::Target::noTextField("AXButton"); },
       {},
       "kein Cursor, nur kopiert"},
      {"pasting paused", {}, [](Copied& t) { t.f().pasteHeld = true; }, "nur kopiert"},
      {"only Claude Code",
       [](Copied& t) { t.settings.onlyClaudeCode.set(true); },
       {},
       "nicht eingefügt: nur Claude Code erlaubt"},
      {"the paste fails", [](Copied& t) { t.desk.pasteWorks = false; }, {}, "kopiert, nicht eingefügt"},
  };
}

TEST_F(Copied, ATextAnotherProgramKeepsTakingIsNeverCalledCopied) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    desk = fakes::Desk{};
    desk.clipboardAskable = true;
    desk.thiefTakes = 1000;
    settings.autoPaste.set(true);
    settings.onlyClaudeCode.set(false);
    if (road.before) road.before(*this);
    launch();
    finish("mein Diktat", road.meanwhile ? [&] { road.meanwhile(*this); } : std::function<void()>{});
    wait(kSettled);

    EXPECT_TRUE(desk.pasted.empty());
    const std::vector<std::string> said = statuses();
    EXPECT_EQ(said, std::vector<std::string>{kNotCopied});
    EXPECT_EQ(field.last().title, "Nicht in der Zwischenablage");
    EXPECT_EQ(field.last().subtitle, "Ein anderes Programm hält sie besetzt · der Text steht im Verlauf");
    // Not the clipboard's icon: its short title would read "Kopiert".
    EXPECT_NE(field.last().icon, "edit-paste");
    EXPECT_TRUE(logged("NOT copied: another program keeps the clipboard, the text is only in the history"));
    // A bounded number of takes, and none once the outcome is told.
    const int takes = desk.puts;
    EXPECT_LE(takes, DictationController::kClipboardTakes + 1);  // one more for the paste's own put
    EXPECT_GE(takes, DictationController::kClipboardTakes - 1);  // the first put was the model's, not the desk's
    wait(10);
    EXPECT_EQ(desk.puts, takes);
  }
}

TEST_F(Copied, ATextTakenOnceIsPutBackAndThenCalledCopied) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    desk = fakes::Desk{};
    desk.clipboardAskable = true;
    settings.autoPaste.set(true);
    settings.onlyClaudeCode.set(false);
    if (road.before) road.before(*this);
    launch();
    // The other program strikes once, after the first put this road makes.
    desk.thiefTakes = 1;
    finish("mein Diktat", road.meanwhile ? [&] { road.meanwhile(*this); } : std::function<void()>{});
    wait(kSettled);
    EXPECT_EQ(desk.clipboard, "mein Diktat");
    EXPECT_EQ(statuses(), std::vector<std::string>{road.status});
    EXPECT_NE(field.last().title, "Nicht in der Zwischenablage");
  }
}

TEST_F(Copied, TheStatusWaitsUntilTheClipboardIsSeenToKeepTheText) {
  settings.autoPaste.set(false);
  launch();
  desk.clipboard = "ruhig";  // the model puts it there with the result
  finish("ruhig");
  EXPECT_TRUE(statuses().empty());
  wait(DictationController::kClipboardSettleSeconds);
  EXPECT_EQ(statuses(), std::vector<std::string>{"kopiert, nicht eingefügt"});
  EXPECT_EQ(field.last().title, "Kopiert");
  EXPECT_EQ(desk.puts, 0);
}

// The paste itself: another program takes the clipboard after the keys went out, before or while the target
// reads it. The text is put back; when the other program keeps it, the entry and the field say the paste may
// not be this text and that it is in the history.
TEST_F(Copied, AClipboardTakenDuringThePasteIsPutBackOrToldOf) {
  struct Case {
    const char* name;
    int thiefTakesAfter;  // further takes after the paste's
    std::vector<std::string> statuses;
    std::string clipboard;
  };
  const Case cases[] = {
      {"taken once, put back", 0, {"eingefügt"}, "mein Diktat"},
      {"kept by the other program",
       1000,
       {"eingefügt", "eingefügt, doch ein anderes Programm hält die Zwischenablage"},
       "fremd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk = fakes::Desk{};
    desk.clipboardAskable = true;
    settings.autoPaste.set(true);
    launch();
    desk.thiefAfterPaste = true;
    desk.thiefTakes = 0;
    finish("mein Diktat");
    waitForPaste();
    ASSERT_EQ(desk.pasted, std::vector<std::string>{"mein Diktat"});
    desk.thiefTakes = c.thiefTakesAfter;
    wait(kSettled);
    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(desk.clipboard, c.clipboard);
    EXPECT_TRUE(logged("paste: another program took the clipboard during the paste, putting the text back"));
    if (c.thiefTakesAfter > 0) {
      EXPECT_EQ(field.last().title, "Zwischenablage beim Einfügen übernommen");
      EXPECT_EQ(field.last().subtitle, "Prüfe den eingefügten Text · er steht im Verlauf");
      const int takes = desk.puts;
      wait(10);
      EXPECT_EQ(desk.puts, takes) << "no takes once the outcome is told";
    } else {
      EXPECT_EQ(field.last().title, "Eingefügt");
    }
  }
}

TEST_F(Copied, TheNextDictationsTextIsNotTakenForAnotherProgramsAfterAPaste) {
  settings.autoPaste.set(true);
  launch();
  finish("erstes");
  waitForPaste();
  ASSERT_EQ(desk.pasted, std::vector<std::string>{"erstes"});
  // The next dictation's result is on the clipboard (the model puts it there) before the look after the first
  // paste, and is pasted after it.
  finish("zweites");
  desk.clipboard = "zweites";
  for (int i = 0; i < 100 && desk.pasted.size() < 2; ++i) wait(DictationController::kClipboardSettleSeconds / 5);
  wait(kSettled);
  ASSERT_EQ(desk.pasted, (std::vector<std::string>{"erstes", "zweites"}));
  EXPECT_EQ(desk.clipboard, "zweites");
  EXPECT_FALSE(logged("paste: another program took the clipboard during the paste, putting the text back"));
}

TEST_F(Copied, AQueuedTextNotOnTheClipboardIsToldInTheRunningRecordingsField) {
  settings.autoPaste.set(false);
  desk.thiefTakes = 1000;
  launch();
  model->setPhase(Phase::recording());
  field.forget();
  const Uuid entry = Uuid::random();
  model->onQueuedResult("davor", entry);
  wait(kSettled);
  ASSERT_FALSE(model->statuses.empty());
  EXPECT_EQ(model->statuses.back(), std::make_pair(std::optional<Uuid>(entry), kNotCopied));
  EXPECT_EQ(field.last().title, "Aufnahme läuft");
  EXPECT_EQ(field.last().subtitle, "Diktat davor nicht in der Zwischenablage · steht im Verlauf");
}

}  // namespace
}  // namespace quindle::app
