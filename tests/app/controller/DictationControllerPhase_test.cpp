// Phase handling on a scripted model whose every phase assignment calls back at once: the countdown
// estimate, the fields of converting and failing, the reset at each recording, held texts, the switches,
// and where a finished text goes while pasting is off.
#include <gtest/gtest.h>

#include "app/controller/DictationController.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;

class Phases : public fakes::Controller {};

TEST_F(Phases, TheCountdownIsTheEstimateRoundedUpAndAtLeastTwoSeconds) {
  struct Case {
    double recorded;
    double rate;
    int secs;
    const char* line;
  };
  const std::vector<Case> cases = {
      {1.0, 0.16, 2, "countdown 2s for 1s recording"},    {12.6, 0.16, 3, "countdown 3s for 12s recording"},
      {30.0, 0.16, 6, "countdown 6s for 30s recording"},  {0.2, 0.0, 2, "countdown 2s for 0s recording"},
      {10.0, 1.0, 11, "countdown 11s for 10s recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    rate = c.rate;
    launch();
    model->recorded = c.recorded;
    model->setPhase(Phase::recording());
    model->setPhase(Phase::transcribing());
    EXPECT_TRUE(logged(c.line));
    ASSERT_TRUE(f().countdownEnd.has_value());
    EXPECT_EQ(*f().countdownEnd - scheduler.now(), seconds(c.secs));
    EXPECT_EQ(field.last().title, "Wird umgewandelt …");
    EXPECT_EQ(field.last().countdownEnd, f().countdownEnd);
  }
}

TEST_F(Phases, ConvertingShowsTheFieldTheSituationAsks) {
  struct Case {
    const char* name;
    bool windowInUse;
    bool ready;
    bool hold;
    bool trusted;
    std::optional<std::string> icon;  // none: no field at all
    std::string subtitle;
    bool countdown;
  };
  const std::vector<Case> cases = {
      {"main window in use: no field, not even the preparing one", true, false, false, true, std::nullopt, "", false},
      {"main window in use, model ready: no field, no countdown", true, true, false, true, std::nullopt, "", false},
      {"model not prepared yet", false, false, false, true, "hourglass",
       "Sprachmodell lädt nach dem Start, rund 20 Sekunden", false},
      {"hold dictation, pasting possible", false, true, true, true, "waveform", "Kommt gleich an deinen Cursor", false},
      {"hold dictation, no permission", false, true, true, false, "waveform", "Danach mit Strg+V einfügen", false},
      {"hot-key dictation", false, true, false, true, "waveform", "Setz den Cursor ans Ziel", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowInUse = c.windowInUse;
    trusted = c.trusted;
    launch();
    model->ready = c.ready;
    f().holdDictation = c.hold;
    model->setPhase(Phase::recording());
    field.forget();
    model->setPhase(Phase::transcribing());
    EXPECT_EQ(f().countdownEnd.has_value(), c.countdown);
    if (!c.icon) {
      EXPECT_EQ(field.calls(), 0u);
      continue;
    }
    ASSERT_EQ(field.shows.size(), 1u);
    const FieldShow& show = field.last();
    EXPECT_EQ(show.icon, *c.icon);
    EXPECT_EQ(show.subtitle, c.subtitle);
    EXPECT_FALSE(show.autoHideAfter.has_value());
    EXPECT_EQ(show.countdownEnd.has_value(), c.countdown);
  }
}

TEST_F(Phases, EveryRecordingStartsAFreshDictation) {
  launch();
  f().sendNow = true;
  f().pasteHeld = true;
  f().holdTip = {true, true};
  textWaitsForPaste();
  const auto slot = f().currentSlot;
  model->setPhase(Phase::recording());
  EXPECT_FALSE(f().sendNow);
  EXPECT_FALSE(f().pasteHeld);
  EXPECT_EQ(f().holdTip, HoldTipPolicy{});
  EXPECT_EQ(f().pendingPaste, 0u);
  EXPECT_FALSE(f().countdownEnd.has_value());
  EXPECT_NE(f().currentSlot, slot);
  EXPECT_EQ(f().currentNumber, 1);
  EXPECT_EQ(f().target, nullptr);
  EXPECT_EQ(renders.back(), "0:00");
  // No field comes from the phase itself: the command that started the recording draws it.
  EXPECT_TRUE(field.shows.empty());

  // The same phase assigned again is handled again: the target is taken again.
  const int token = f().targetToken;
  model->setPhase(Phase::recording());
  EXPECT_EQ(f().targetToken, token + 1);
  EXPECT_EQ(desk.captures.size(), 2u);
}

TEST_F(Phases, TheTrayFollowsThePhaseAndTheMeter) {
  launch();
  renders.clear();
  model->setPhase(Phase::recording());
  model->onTick(1.5);
  model->setPhase(Phase::transcribing());
  model->setPhase(Phase::result("a"));
  model->setPhase(Phase::error("b"));
  model->setPhase(Phase::downloadingModel(0.5));
  model->setPhase(Phase::idle());
  // A pill at the start and at each new second, the microphone once when the recording ends.
  EXPECT_EQ(renders, (std::vector<std::string>{"0:00", "0:01", "mic"}));
}

TEST_F(Phases, AnErrorDeliversAHeldTextFirstThenShowsTheMessage) {
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse ? "main window in use" : "field");
    windowInUse = inUse;
    launch();
    f().carry = Carry{"davor", nullptr};
    textWaitsForPaste();
    model->setPhase(Phase::error("Zu kurz"));
    EXPECT_FALSE(f().carry.has_value());
    EXPECT_EQ(f().pendingPaste, 0u);
    EXPECT_TRUE(logged("held text delivered on its own"));
    EXPECT_LT(position("held text delivered on its own"), position("queued result pasted at cursor"));
    if (inUse) {
      EXPECT_GE(field.hides, 1);
      continue;
    }
    const FieldShow& show = field.last();
    EXPECT_EQ(show.icon, "dialog-warning");
    EXPECT_EQ(show.title, "Das hat nicht geklappt");
    EXPECT_EQ(show.subtitle, "Zu kurz");
    EXPECT_EQ(show.autoHideAfter, 8.0);
    EXPECT_EQ(fakes::words(show.tint), fakes::words(Theme::bronze()));
  }
}

// A failed download's message carries the network library's own words below a blank line: the window shows
// them, the field only the message in the user's language.
TEST_F(Phases, AnErrorsTechnicalCauseStaysOutOfTheField) {
  launch();
  model->setPhase(
      Phase::error("Das Sprachmodell konnte nicht geladen werden.\n\nCould not connect to the server: refused"));
  EXPECT_EQ(field.last().subtitle, "Das Sprachmodell konnte nicht geladen werden.");
}

TEST_F(Phases, IdleDeliversAHeldTextAndDrawsNothingElse) {
  launch();
  model->setPhase(Phase::idle());
  EXPECT_EQ(field.calls(), 0u);
  f().carry = Carry{"davor", nullptr};
  model->setPhase(Phase::idle());
  EXPECT_TRUE(logged("held text delivered on its own"));
  EXPECT_FALSE(f().carry.has_value());
}

TEST_F(Phases, AFinishedTextStaysCopiedUnlessTheMainWindowShowsIt) {
  settings.autoPaste.set(false);
  launch();
  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  model->setPhase(Phase::result("Hallo Welt"));
  EXPECT_FALSE(f().countdownEnd.has_value());
  ASSERT_TRUE(f().unplaced.has_value());
  EXPECT_EQ(f().unplaced->text, "Hallo Welt");
  EXPECT_EQ(f().unplaced->entry, model->entry);
  ASSERT_EQ(model->statuses.size(), 1u);
  EXPECT_EQ(model->statuses[0].second, "kopiert, nicht eingefügt");
  EXPECT_EQ(field.last().icon, "edit-paste");
  EXPECT_EQ(field.last().title, "Kopiert");
  EXPECT_EQ(field.last().subtitle, "Einfügen mit Strg+V");
  EXPECT_EQ(field.last().autoHideAfter, 4.2);
  EXPECT_TRUE(logged("result via HUD, copy only"));

  windowInUse = true;
  model->statuses.clear();
  field.forget();
  model->setPhase(Phase::result("Im Fenster"));
  ASSERT_EQ(model->statuses.size(), 1u);
  EXPECT_EQ(model->statuses[0].second, "im Fenster gezeigt");
  EXPECT_EQ(field.hides, 1);
  EXPECT_TRUE(field.shows.empty());
  EXPECT_TRUE(logged("result shown in focused window"));
}

// A full disk must not hide behind the delivery's note: the text is still copied (and pasted), and the
// note that says so carries what could not be kept, until the next recording.
TEST_F(Phases, WhatCouldNotBeKeptOnDiskRidesOnTheNotesUntilTheNextRecording) {
  settings.autoPaste.set(false);
  launch();
  const std::string full =
      "Kein Speicherplatz: die Aufnahme konnte nicht gesichert werden · Kein Speicherplatz: der "
      "Verlauf konnte nicht gesichert werden";
  model->diskProblem = full;
  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  model->setPhase(Phase::result("Hallo Welt"));
  EXPECT_EQ(field.last().title, "Kopiert");
  EXPECT_EQ(field.last().subtitle, "Einfügen mit Strg+V · " + full);
  EXPECT_GE(field.last().autoHideAfter.value_or(0), 8.0) << "long enough to read";
  EXPECT_TRUE(logged("field: " + full));

  // The next dictation went to disk: nothing is added any more, also not to its error.
  model->diskProblem.reset();
  model->setPhase(Phase::recording());
  model->setPhase(Phase::error("Zu kurz"));
  EXPECT_EQ(field.last().subtitle, "Zu kurz");
}

TEST_F(Phases, SwitchesLogAndRedrawOnlyAWaitingCountdown) {
  launch();
  settings.autoPaste.set(false);
  field.onSwitchChange();
  EXPECT_EQ(logs, std::vector<std::string>{"switches in field: Einfügen OFF, Enter OFF"});
  EXPECT_EQ(field.calls(), 0u);

  settings.autoPaste.set(true);
  settings.pressEnter.set(true);
  model->setPhase(Phase::result("fertig"));
  textWaitsForPaste();
  field.forget();
  field.onSwitchChange();
  EXPECT_TRUE(logged("switches in field: Einfügen ON, Enter ON"));
  ASSERT_EQ(field.shows.size(), 1u);
  EXPECT_EQ(field.last().title, "Text ist fertig");
  EXPECT_EQ(field.last().subtitle, "Setz den Cursor ans Ziel · danach Enter");

  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  field.forget();
  field.onSwitchChange();
  EXPECT_EQ(field.last().title, "Wird umgewandelt …");
}

}  // namespace
}  // namespace quindle::app
