// The field states of a running dictation, their texts, the redraw, the tip under the countdown and the
// band's switches, on a scripted model.
#include <gtest/gtest.h>

#include "app/base/KeyNames.h"
#include "app/controller/DictationController.h"
#include "core/L10n.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;

// What the user reads for a text that names keys.
std::string shown(const core::LS& text) { return core::T(text); }

// A target that stands for a captured one; it is only ever compared with nothing, never read.
std::shared_ptr<const DictationTarget> someTarget() {
  // Static, so each call hands out the same address and the int outlives the tests; two results
  // also compare equal.
  static const auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares ownership of the int and stores its address under the other
  // pointer type. The result is non-null without building a target, and releasing it releases an
  // int. Dereferencing it would read an int as a DictationTarget.
  return std::shared_ptr<const DictationTarget>(owner, reinterpret_cast<const DictationTarget*>(owner.get()));
}

class Fields : public fakes::Controller {};

TEST_F(Fields, TheRecordingFieldNamesTheDictationAndHowToEndIt) {
  struct Case {
    const char* name;
    std::string mode;
    bool trusted;
    int earlier;  // dictations converting behind the new one
    bool away;
    std::string title;
    std::string subtitle;
    // Seconds until the field hides by itself; nullopt means it has to stay.
    std::optional<double> hide;
  };
  const std::vector<Case> cases = {
      {"lone, permission", "auto", true, 0, false, "Aufnahme läuft",
       "Beenden Strg+Alt+. · Strg rechts+Enter schickt ab · Esc bricht ab", 4.0},
      {"lone, no permission", "auto", false, 0, false, "Aufnahme läuft",
       "Zum Beenden nochmals Strg+Alt+. · Esc und Strg rechts erst nach «Jetzt einrichten»", 4.0},
      {"lone, away from the target: the field stays", "auto", true, 0, true, "Aufnahme läuft",
       "Beenden Strg+Alt+. · Strg rechts+Enter schickt ab · Esc bricht ab", std::nullopt},
      {"second, cursor", "cursor", true, 1, false, "Aufnahme 2 läuft",
       "1 Diktat davor wird noch umgewandelt · beide kommen zusammen, sobald dieses fertig ist", std::nullopt},
      {"fourth, cursor", "cursor", true, 3, false, "Aufnahme 4 läuft",
       "3 Diktate davor werden noch umgewandelt · alle kommen zusammen, sobald das letzte fertig ist", std::nullopt},
      {"second, auto", "auto", true, 1, false, "Aufnahme 2 läuft",
       "Jede Aufnahme an ihr Ziel · gleiches Ziel: alles zusammen, sobald die letzte fertig ist", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trusted = c.trusted;
    settings.targetMode.set(c.mode);
    launch();
    // Each turn leaves one dictation converting and goes on to the next recording. With earlier =
    // 3 the loop runs three times and the recording now running is the fourth, hence «Aufnahme 4
    // läuft» and «3 Diktate davor».
    for (int i = 0; i < c.earlier; ++i) {
      model->setPhase(Phase::recording());
      model->setPhase(Phase::transcribing());
      delegate->queueAndRecord(false);
    }
    // With earlier dictations the loop has already ended in queueAndRecord; the lone cases still
    // have to enter the recording phase.
    if (c.earlier == 0) model->setPhase(Phase::recording());
    // Any non-null target will do. It is the one difference between the first and the third row,
    // and it turns the 4.0 seconds into a field that stays.
    if (c.away) f().awayFrom = someTarget();
    // The phase changes above may have drawn the field as well; forgetting them makes last() the
    // show of the direct call below.
    field.forget();
    delegate->showRecordingField();
    const FieldShow& show = field.last();
    EXPECT_EQ(show.icon, "media-record");
    EXPECT_EQ(fakes::words(show.tint), fakes::words(Theme::rec()));
    EXPECT_EQ(show.title, c.title);
    EXPECT_EQ(show.subtitle, c.subtitle);
    EXPECT_EQ(show.autoHideAfter, c.hide);
    // The countdown belongs to the converting phase, so a running recording must not carry an end
    // time.
    EXPECT_FALSE(show.countdownEnd.has_value());
    EXPECT_TRUE(show.band.has_value());
  }
}

TEST_F(Fields, TheHoldFieldSaysReleasingEndsIt) {
  // The expected icon and texts do not depend on the stored key: both settings have to give the
  // same field.
  for (const HoldKey key : {HoldKey::fn, HoldKey::rightOption}) {
    SCOPED_TRACE(std::string(rawValue(key)));
    settings.holdKey.set(key);
    launch();
    // The recording starts through the hold key and not by setting the phase, because that is what
    // selects the «solange du hältst» wording. A phase set directly gives the plain «Aufnahme
    // läuft» of the test above.
    f().pushToTalk->onHoldStart();
    EXPECT_EQ(field.last().icon, "fn");
    EXPECT_EQ(field.last().title, "Aufnahme läuft, solange du hältst");
    // Right Ctrl held alone has no other use on this desktop, so no tip about switching it off.
    EXPECT_EQ(field.last().subtitle,
              shown(core::LS("Loslassen beendet · %1+Enter schickt ab · Esc bricht ab", KeyNames::holdKeyName())));
    EXPECT_FALSE(field.last().autoHideAfter.has_value());
  }
}

// Rows vary the switches that decide whether a paste will come. The tip is expected where one
// will: not held, and either auto-paste with permission or send-now. The pause wins over
// auto-paste being on, and it alone changes icon, title and tint.
TEST_F(Fields, TheCountdownVariantFollowsTheSwitchesOfTheMoment) {
  struct Case {
    const char* name;
    bool autoPaste;
    bool trusted;
    bool held;
    bool sendNow;
    bool enter;
    std::string mode;
    bool target;
    std::string icon;
    std::string title;
    std::string subtitle;
    // Whether the redraw has to bring up the hold tip.
    bool tip;
  };
  const std::string given = "Wird umgewandelt …";
  const std::vector<Case> cases = {
      {"paste coming, cursor mode", true, true, false, false, false, "cursor", false, "waveform", given,
       "Setz den Cursor ans Ziel", true},
      {"paste coming with Enter", true, true, false, false, true, "cursor", false, "waveform", given,
       "Setz den Cursor ans Ziel · danach Enter", true},
      {"paste coming to a captured target", true, true, false, false, false, "auto", true, "waveform", given,
       "Du kannst weiterarbeiten · der Text kommt ans Ziel", true},
      {"paste paused", true, true, true, false, false, "auto", false, "media-playback-pause-circle", "Wird nur kopiert",
       "Danach selbst mit Strg+V einfügen", false},
      {"auto-paste off", false, true, false, false, false, "auto", false, "waveform", given,
       "Danach mit Strg+V einfügen", false},
      {"no permission", true, false, false, false, false, "auto", false, "waveform", given,
       "Danach mit Strg+V einfügen", false},
      {"send now with auto-paste off: the paste comes, the hint stays the copy one", false, true, false, true, false,
       "auto", false, "waveform", given, "Danach mit Strg+V einfügen", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.autoPaste.set(c.autoPaste);
    settings.pressEnter.set(c.enter);
    settings.targetMode.set(c.mode);
    // The tip stops after two counted dictations and the count is a stored setting. Without this
    // reset the first rows would use it up and later rows would get no tip.
    settings.holdTipShown.set(0);
    trusted = c.trusted;
    launch();
    model->setPhase(Phase::recording());
    model->setPhase(Phase::transcribing());
    // Set on the controller's state after conversion has begun, then drawn again: the texts have
    // to follow the values at drawing time, not those at the start of the countdown.
    f().pasteHeld = c.held;
    f().sendNow = c.sendNow;
    if (c.target) f().target = someTarget();
    // Entering the converting phase has already drawn a countdown, possibly with its tip. Without
    // forgetting it, the tip count below could be 2 instead of 1.
    field.forget();
    delegate->showCountdown(given);
    const FieldShow& show = field.last();
    EXPECT_EQ(show.icon, c.icon);
    EXPECT_EQ(fakes::words(show.tint), fakes::words(c.held ? Theme::bronze() : Theme::dorv()));
    EXPECT_EQ(show.title, c.title);
    EXPECT_EQ(show.subtitle, c.subtitle);
    // The field gets the controller's own end time, so a redraw goes on with the same countdown
    // and does not start a new one.
    EXPECT_EQ(show.countdownEnd, f().countdownEnd);
    EXPECT_FALSE(show.autoHideAfter.has_value());
    EXPECT_EQ(field.tips.size(), c.tip ? 1u : 0u);
  }
}

TEST_F(Fields, TheTipComesInTheFirstTwoDictationsOnly) {
  settings.holdTipShown.set(0);
  launch();
  // One whole dictation up to its countdown; entering the converting phase is enough to bring the
  // tip, with no direct call to draw it.
  const auto dictation = [&] {
    model->setPhase(Phase::recording());
    model->setPhase(Phase::transcribing());
  };
  dictation();
  EXPECT_EQ(field.tips, std::vector<std::string>{DictationController::holdTipText()});
  EXPECT_TRUE(logged("hold tip shown (1 of 2)"));
  logs.clear();
  delegate->refreshField();  // a redraw of the same countdown shows it again, without a line
  EXPECT_EQ(field.tips.size(), 2u);
  EXPECT_TRUE(logs.empty());

  dictation();
  // Three so far: the first dictation, its redraw and the second dictation. The stored count is 2,
  // because the redraw is not counted.
  EXPECT_EQ(field.tips.size(), 3u);
  EXPECT_TRUE(logged("hold tip shown (2 of 2)"));

  // The list is emptied so that the third dictation is judged alone; with the count at 2 it must
  // add no tip.
  field.forget();
  dictation();
  EXPECT_TRUE(field.tips.empty());
  // A second store opened on the same file reads what was written to disk, not the value held in
  // memory. It stays 2: neither the redraw nor the third dictation raised it.
  EXPECT_EQ(platform::defaults::SettingsStore(folder / "defaults.json").object("holdTipShown"), 2);
}

TEST_F(Fields, SwitchingPastingOffInTheBandDismissesTheTipForTheDictation) {
  settings.holdTipShown.set(0);
  launch();
  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  // The tip has to be up first, or the check after the switch would pass without anything having
  // been dismissed.
  ASSERT_TRUE(field.tipUp);
  delegate->fieldBand().setInsert(false);
  EXPECT_FALSE(field.tipUp);
  EXPECT_FALSE(settings.autoPaste.get());
  // Pasting is switched on again so that a missing tip can come from the dismissal alone. With
  // auto-paste off the countdown shows no tip anyway.
  settings.autoPaste.set(true);
  field.forget();
  delegate->refreshField();
  EXPECT_EQ(field.last().icon, "waveform");
  EXPECT_TRUE(field.tips.empty());
  // The next dictation may show it again.
  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  // The list was emptied before the redraw, so this single tip is the new dictation's: the
  // dismissal ended with the old one.
  EXPECT_EQ(field.tips.size(), 1u);
}

TEST_F(Fields, RefreshDrawsWhatTheStateAsksFor) {
  launch();
  delegate->refreshField();
  EXPECT_EQ(field.calls(), 0u);  // idle without a countdown: the field keeps what it shows

  model->setPhase(Phase::result("fertig"));
  // The phase is already result, so what makes the refresh draw «Text ist fertig» is the text
  // still waiting for its paste.
  textWaitsForPaste();
  field.forget();
  delegate->refreshField();
  EXPECT_EQ(field.last().title, "Text ist fertig");

  model->setPhase(Phase::recording());
  model->setPhase(Phase::transcribing());
  // Converting without an end time: the refresh still draws the field, but with the «Kommt gleich
  // ans Ziel» hint and no countdown.
  f().countdownEnd.reset();
  delegate->refreshField();
  EXPECT_EQ(field.last().title, "Wird umgewandelt …");
  EXPECT_EQ(field.last().subtitle, "Kommt gleich ans Ziel");
  EXPECT_FALSE(field.last().countdownEnd.has_value());
}

TEST_F(Fields, TheBandSteersTheDictation) {
  launch();
  model->setPhase(Phase::recording());
  // The same band is used down to the end of the test. Its answers have to come from the
  // controller's state at the moment of asking, as currentNumber shows by going from nothing to 2.
  FieldBand band = delegate->fieldBand();
  EXPECT_TRUE(band.keysActive());
  // A lone dictation has no number.
  EXPECT_EQ(band.currentNumber(), std::nullopt);
  EXPECT_TRUE(band.insertOn());

  band.setPaused(true);
  EXPECT_TRUE(f().pasteHeld);
  EXPECT_TRUE(band.paused());
  EXPECT_FALSE(band.insertOn());  // pasting is on, but this text is held
  EXPECT_TRUE(logged("paused in field: this text is only copied"));
  // Switching inserting on also lifts the pause of this text. The setting was on all along, so the
  // hold is all that stood in the way.
  band.setInsert(true);
  EXPECT_FALSE(f().pasteHeld);
  band.setPaused(false);
  EXPECT_TRUE(logged("pause lifted: this text is pasted"));

  band.setEnter(true);
  EXPECT_TRUE(settings.pressEnter.get());

  // A dictation numbered 2 keeps its number after the earlier one has finished.
  model->setPhase(Phase::transcribing());
  // The first dictation moves to the queue and the second one starts recording.
  delegate->queueAndRecord(false);
  model->onQueuedResult("eins", std::nullopt);
  EXPECT_TRUE(f().queuedSlots.empty());
  // The queue is empty by now, so a number counted from its length would be lost; it has to be
  // kept from the start of the recording.
  EXPECT_EQ(band.currentNumber(), 2);

  band.onCancel();
  EXPECT_TRUE(model->called("cancelRecording(keep)"));
  // After the cancel the field's keys have nothing left to act on.
  EXPECT_FALSE(band.keysActive());
}

TEST_F(Fields, TheIdleFieldStartsADictationWhenClicked) {
  launch();
  bus.post(tarnWickShowField);
  const FieldShow& show = field.last();
  EXPECT_EQ(show.icon, "audio-input-microphone");
  EXPECT_EQ(show.title, "Bereit zum Diktieren");
  EXPECT_EQ(show.subtitle, "Hier klicken, Strg+Alt+. drücken oder Strg rechts halten");
  EXPECT_FALSE(show.autoHideAfter.has_value());
  // Calling an empty std::function throws, so the test stops here if the field came without a tap
  // action.
  ASSERT_TRUE(show.onTap);
  show.onTap();
  EXPECT_EQ(model->phase().kind, Kind::recording);

  // Asked for during a countdown, the field shows the countdown.
  model->setPhase(Phase::transcribing());
  bus.post(tarnWickShowField);
  EXPECT_EQ(field.last().title, "Wird umgewandelt …");
}

// A recording whose file cannot be written says so in the field while it runs, before its hint; one that goes to
// disk says nothing of it.
TEST_F(Fields, ARecordingThatIsNotSavedSaysSoFromItsStart) {
  const std::string notSaved = "Aufnahmen werden nicht gesichert: der Ordner „Aufnahmen“ ist nicht beschreibbar";
  launch();
  // The problem has to be set before the recording starts, since the field is to name it from the
  // beginning.
  model->diskProblem = notSaved;
  model->setPhase(Phase::recording());
  delegate->showRecordingField();
  // rfind from position 0 is a prefix test: the notice must come first, followed by the separator
  // and then the usual hint. A missing subtitle counts as empty and fails.
  EXPECT_EQ(field.last().subtitle.value_or("").rfind(notSaved + " · ", 0), 0u) << field.last().subtitle.value_or("");

  model->diskProblem.reset();
  // Going through idle makes the next recording a new one, not a continuation of the one with the
  // problem.
  model->setPhase(Phase::idle());
  model->setPhase(Phase::recording());
  delegate->showRecordingField();
  // One word of the notice is enough to look for, as the usual recording hints do not contain it.
  EXPECT_EQ(field.last().subtitle.value_or("").find("gesichert"), std::string::npos);
}

}  // namespace
}  // namespace quindle::app
