// The key commands on a scripted model: what the hot key, the hold key, the keys pressed with it and Esc do
// in each phase, which field they draw and what they log.
#include <gtest/gtest.h>

#include <functional>

#include "app/controller/DictationController.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;
using platform::desktop::x11::KeyEvent;
namespace KeyFlags = platform::desktop::x11::KeyFlags;

// Drives the controller through its key entry points and reads the outcome from the model's phase
// and recorded calls, the shown fields and the log. The large table gives each situation a setup,
// one action and its checks, run in that order on a freshly launched controller. Since the cases
// share one fixture, settings are put back before each launch and the controller is destroyed
// after each case. The two tests at the end look at the key listener itself: when it may act, and
// how a real press and release become a dictation.
class Commands : public fakes::Controller {};

// The three functions receive the fixture because the lambdas capture nothing. A failed ASSERT
// leaves only the lambda it stands in, so act and check still run after a setup that went wrong.
struct Case {
  const char* name;
  std::function<void(Commands&)> before;
  std::function<void(Commands&)> act;
  std::function<void(Commands&)> check;
};

TEST_F(Commands, EachCommandInEachSituation) {
  const std::vector<Case> cases = {
      {"hot key while a text converts under its countdown: queued, next recording, countdown gone",
       [](Commands& t) {
         t.model->setPhase(Phase::recording());
         t.model->setPhase(Phase::transcribing());
         // The countdown already runs during the conversion. Without this check, its absence after
         // the press would prove nothing.
         ASSERT_TRUE(t.f().countdownEnd.has_value());
         t.field.forget();
       },
       [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) {
         EXPECT_TRUE(t.model->called("recordNextWhileConverting"));
         EXPECT_EQ(t.model->phase().kind, Kind::recording);
         EXPECT_FALSE(t.f().countdownEnd.has_value());
         ASSERT_EQ(t.f().queuedSlots.size(), 1u);
         // The converting dictation takes its number 1 into the queue and the new recording gets
         // 2, which is why the title below reads "Aufnahme 2 läuft".
         EXPECT_EQ(t.f().queuedSlots[0].number, 1);
         // Targets are queued alongside the slots, one for each, with a null entry for a dictation
         // at the cursor.
         EXPECT_EQ(t.f().queuedTargets.size(), 1u);
         EXPECT_EQ(t.f().currentNumber, 2);
         ASSERT_EQ(t.field.shows.size(), 1u);
         EXPECT_EQ(t.field.last().icon, "media-record");
         EXPECT_EQ(t.field.last().title, "Aufnahme 2 läuft");
         EXPECT_TRUE(t.logged("hotkey pressed"));
       }},
      {"hot key while a finished text waits for its paste: that text goes first, quietly, then a recording",
       [](Commands& t) {
         t.model->setPhase(Phase::result("fertig"));
         t.textWaitsForPaste();
         t.field.forget();
       },
       [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) {
         // Zero means that no paste is waiting any more.
         EXPECT_EQ(t.f().pendingPaste, 0u);
         // The wait is 0.0s because the virtual clock has not moved: the press pastes at once
         // instead of letting the countdown run out.
         const std::string pasted =
             R"(result auto-pasted at cursor (waited 0.0s for countdown, focus: textField("AXTextField")))";
         EXPECT_EQ(t.desk.pasted, std::vector<std::string>{"fertig"});
         EXPECT_TRUE(t.logged(pasted));
         t.desk.captured(std::nullopt);  // the new recording's place is taken after the paste
         // The log order shows that the old text went out before the new recording's place was
         // settled.
         EXPECT_LT(t.position(pasted), t.position("target: wo der Cursor gerade blinkt"));
         EXPECT_EQ(t.model->phase().kind, Kind::recording);
         // Nothing is converting at this point, so the recording starts the ordinary way and not
         // through the queue.
         EXPECT_FALSE(t.model->called("recordNextWhileConverting"));
         // Quiet: no pasted field, only the recording field.
         ASSERT_EQ(t.field.shows.size(), 1u);
         EXPECT_EQ(t.field.last().title, "Aufnahme läuft");
       }},
      {"hot key while idle with the main window in use: recording without a field",
       [](Commands& t) { t.windowInUse = true; }, [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) {
         // The window in use holds back only the field; the recording starts all the same.
         EXPECT_EQ(t.model->phase().kind, Kind::recording);
         EXPECT_TRUE(t.field.shows.empty());
       }},
      {"hot key while the model downloads: only the field says so",
       [](Commands& t) {
         t.model->setPhase(Phase::downloadingModel(0.4));
         t.field.forget();
       },
       [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) {
         // The comparison includes the progress, so the press may not even reset the 0.4.
         EXPECT_EQ(t.model->phase(), Phase::downloadingModel(0.4));
         EXPECT_FALSE(t.model->called("startRecording"));
         ASSERT_EQ(t.field.shows.size(), 1u);
         EXPECT_EQ(t.field.last().title, "Wird eingerichtet …");
         EXPECT_EQ(t.field.last().subtitle, "Das Sprachmodell lädt noch");
         EXPECT_EQ(t.field.last().autoHideAfter, 2.0);
       }},
      {"two hot key presses during one conversion: the first queues and records, the second stops",
       [](Commands& t) {
         t.model->setPhase(Phase::recording());
         t.model->setPhase(Phase::transcribing());
       },
       [](Commands& t) {
         // The same key does two things here: the first press finds a conversion and starts
         // recording 2, the second finds that recording and stops it.
         t.delegate->hotKeyPressed();
         t.delegate->hotKeyPressed();
       },
       [](Commands& t) {
         EXPECT_EQ(t.model->phase().kind, Kind::transcribing);
         EXPECT_TRUE(t.model->called("stopAndTranscribe"));
         // Still one: stopping the second recording does not queue it, since no further recording
         // follows.
         EXPECT_EQ(t.f().queuedSlots.size(), 1u);
       }},
      {"a hot key clears the hold flag of an earlier hold dictation", [](Commands& t) { t.f().holdDictation = true; },
       [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) {
         // The flag has to go, because a hold dictation converts without a countdown and ends when
         // the key is released. Neither applies to a recording started by the hot key.
         EXPECT_FALSE(t.f().holdDictation);
         EXPECT_EQ(t.model->phase().kind, Kind::recording);
       }},
      {"a failed start draws no recording field", [](Commands& t) { t.model->startFailure = "Kein Mikrofon"; },
       [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) {
         EXPECT_EQ(t.model->phase().kind, Kind::error);
         // A field that tells of the error is allowed; only one that claims a recording is not.
         for (const FieldShow& show : t.field.shows) EXPECT_NE(show.icon, "media-record");
       }},
      {"hold start while idle: the hold field, a hold dictation", [](Commands&) {},
       [](Commands& t) { t.f().pushToTalk->onHoldStart(); },
       [](Commands& t) {
         EXPECT_TRUE(t.f().holdDictation);
         // The length of the hold is measured from here on the scheduler's clock, which decides at
         // release between dropping and converting.
         EXPECT_EQ(t.f().holdStartedAt, t.scheduler.now());
         EXPECT_EQ(t.model->phase().kind, Kind::recording);
         ASSERT_FALSE(t.field.shows.empty());
         EXPECT_EQ(t.field.last().icon, "fn");
         EXPECT_EQ(t.field.last().title, "Aufnahme läuft, solange du hältst");
       }},
      {"hold start while recording or downloading: nothing", [](Commands& t) { t.model->setPhase(Phase::recording()); },
       [](Commands& t) {
         // Both phases are set directly on the model, so any startRecording in its calls could
         // only come from the hold itself.
         t.f().pushToTalk->onHoldStart();
         t.model->setPhase(Phase::downloadingModel(0.1));
         t.f().pushToTalk->onHoldStart();
       },
       [](Commands& t) {
         EXPECT_FALSE(t.f().holdDictation);
         EXPECT_FALSE(t.model->called("startRecording"));
       }},
      {"hold start while converting: queued, hold field",
       [](Commands& t) {
         t.model->setPhase(Phase::recording());
         t.model->setPhase(Phase::transcribing());
       },
       [](Commands& t) { t.f().pushToTalk->onHoldStart(); },
       [](Commands& t) {
         EXPECT_TRUE(t.model->called("recordNextWhileConverting"));
         EXPECT_EQ(t.field.last().icon, "fn");
         EXPECT_EQ(t.field.last().title, "Aufnahme 2 läuft, solange du hältst");
       }},
      {"hold released after 0.3 s: cancelled without an entry, field hidden",
       [](Commands& t) { t.f().pushToTalk->onHoldStart(); },
       [](Commands& t) {
         // 0.3 s counts as a slip and is dropped, while 0.5 s in the next case converts. The limit
         // lies between the two, and these cases do not pin it down further.
         t.scheduler.advance(seconds(0.3));
         t.f().pushToTalk->onHoldEnd();
       },
       [](Commands& t) {
         // Drop leaves no entry in the history, unlike the keep that Esc uses for a recording.
         EXPECT_TRUE(t.model->called("cancelRecording(drop)"));
         EXPECT_FALSE(t.model->called("stopAndTranscribe"));
         EXPECT_EQ(t.field.hides, 1);
       }},
      {"hold released after 0.5 s: converts", [](Commands& t) { t.f().pushToTalk->onHoldStart(); },
       [](Commands& t) {
         t.scheduler.advance(seconds(0.5));
         t.f().pushToTalk->onHoldEnd();
       },
       [](Commands& t) {
         EXPECT_EQ(t.model->phase().kind, Kind::transcribing);
         // The flag outlasts the release, since the conversion that follows still has to be
         // treated as a hold's.
         EXPECT_TRUE(t.f().holdDictation);
         // A hold dictation converts without a countdown.
         EXPECT_FALSE(t.f().countdownEnd.has_value());
         EXPECT_EQ(t.field.last().icon, "waveform");
         EXPECT_EQ(t.field.last().subtitle, "Kommt gleich an deinen Cursor");
       }},
      {"a hold that turns into a shortcut is cancelled without an entry",
       [](Commands& t) { t.f().pushToTalk->onHoldStart(); }, [](Commands& t) { t.f().pushToTalk->onHoldAborted(); },
       [](Commands& t) {
         // Same way out as a hold that was too short, whatever time has passed.
         EXPECT_TRUE(t.model->called("cancelRecording(drop)"));
         EXPECT_EQ(t.field.hides, 1);
       }},
      {"a hold end of a recording the hot key started: nothing", [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) { t.f().pushToTalk->onHoldEnd(); },
       [](Commands& t) { EXPECT_EQ(t.model->phase().kind, Kind::recording); }},
      {"D in target mode cursor: nothing",
       [](Commands& t) {
         t.settings.targetMode.set("cursor");
         t.delegate->hotKeyPressed();
         // The start of the recording has logged already; from here an empty log means that the
         // key did nothing.
         t.logs.clear();
       },
       [](Commands& t) { t.f().pushToTalk->onToggleKey(2); }, [](Commands& t) { EXPECT_TRUE(t.logs.empty()); }},
      {"D in any other mode opens the target list for the running dictation",
       [](Commands& t) { t.delegate->hotKeyPressed(); }, [](Commands& t) { t.f().pushToTalk->onToggleKey(2); },
       [](Commands& t) {
         ASSERT_EQ(t.desk.pickers.size(), 1u);
         EXPECT_EQ(t.desk.pickers[0].header, "Wohin soll dieser Text?");
       }},
      {"V switches pasting off, then on again, redrawing the field each time",
       [](Commands& t) {
         t.delegate->hotKeyPressed();
         t.field.forget();
       },
       [](Commands& t) {
         t.f().pushToTalk->onToggleKey(9);
         EXPECT_FALSE(t.settings.autoPaste.get());
         t.f().pushToTalk->onToggleKey(9);
       },
       [](Commands& t) {
         EXPECT_TRUE(t.settings.autoPaste.get());
         EXPECT_LT(t.position("keys: Einfügen aus"), t.position("keys: Einfügen an"));
         // The second message is the very last log line, so the second press had no further effect
         // that was logged.
         EXPECT_EQ(t.position("keys: Einfügen an"), t.logs.size() - 1);
         EXPECT_EQ(t.field.shows.size(), 2u);
         EXPECT_EQ(t.field.last().icon, "media-record");
       }},
      {"Return with auto-paste off: the recording stops and the text is sent at once",
       [](Commands& t) {
         t.settings.autoPaste.set(false);
         t.delegate->hotKeyPressed();
         // Both obstacles are set, pasting switched off and pasting paused, so that Return has to
         // get past each of them.
         t.f().pasteHeld = true;
       },
       [](Commands& t) { t.f().pushToTalk->onToggleKey(36); },
       [](Commands& t) {
         // Sending now applies to this text; the auto-paste setting is not what lets it through.
         EXPECT_TRUE(t.f().sendNow);
         EXPECT_FALSE(t.f().pasteHeld);
         EXPECT_EQ(t.model->phase().kind, Kind::transcribing);
         EXPECT_TRUE(t.logged("Right Ctrl + Enter: recording ends, text goes out with Enter"));
         // Sending now counts as pasting possible: the countdown announces the paste.
         EXPECT_EQ(t.field.last().icon, "waveform");
         EXPECT_TRUE(t.field.last().countdownEnd.has_value());
       }},
      {"Esc while recording: cancelled and kept, field Abgebrochen", [](Commands& t) { t.delegate->hotKeyPressed(); },
       [](Commands& t) { t.f().pushToTalk->onEscape(); },
       [](Commands& t) {
         // Keep puts the recording into the history, which is what the subtitle promises.
         EXPECT_TRUE(t.model->called("cancelRecording(keep)"));
         EXPECT_EQ(t.field.last().title, "Abgebrochen");
         EXPECT_EQ(t.field.last().subtitle, "Die Aufnahme liegt im Verlauf");
         EXPECT_EQ(t.field.last().autoHideAfter, 2.2);
         EXPECT_EQ(fakes::words(t.field.last().tint), fakes::words(Theme::rec()));
       }},
      {"Esc during a countdown whose text is ready: the paste is dropped, the entry says so",
       [](Commands& t) {
         t.textWaitsForPaste();
         t.model->setPhase(Phase::result("fertig"));
         // Cleared after the result, so that the one status counted below is the one Esc writes.
         t.model->statuses.clear();
       },
       [](Commands& t) { t.f().pushToTalk->onEscape(); },
       [](Commands& t) {
         EXPECT_EQ(t.f().pendingPaste, 0u);
         EXPECT_FALSE(t.f().countdownEnd.has_value());
         ASSERT_EQ(t.model->statuses.size(), 1u);
         // The status goes to the entry of the dropped text, so the history shows why it was not
         // pasted.
         EXPECT_EQ(t.model->statuses[0].first, t.model->entry);
         EXPECT_EQ(t.model->statuses[0].second, "verworfen, nicht eingefügt");
         EXPECT_TRUE(t.logged("discarded by user (text was ready, not pasted)"));
         EXPECT_EQ(t.field.last().title, "Verworfen");
         EXPECT_EQ(t.field.last().subtitle, "Nicht eingefügt · der Text liegt im Verlauf");
         // The paste that was dropped never runs.
         t.logs.clear();
         // Five seconds are enough for a countdown to run out and paste, as the key listener test
         // below shows, so silence here means that the paste is really gone.
         t.scheduler.advance(seconds(5));
         EXPECT_TRUE(t.logs.empty());
       }},
      {"Esc while converting: the conversion is dropped",
       [](Commands& t) {
         t.model->setPhase(Phase::recording());
         t.model->setPhase(Phase::transcribing());
       },
       [](Commands& t) { t.f().pushToTalk->onEscape(); },
       [](Commands& t) {
         EXPECT_TRUE(t.model->called("cancelTranscription"));
         // No text exists yet, so there is no entry to mark as not pasted; only the log and the
         // field tell of it.
         EXPECT_TRUE(t.model->statuses.empty());
         EXPECT_TRUE(t.logged("discarded by user (transcription stopped)"));
         EXPECT_EQ(t.field.last().subtitle, "Die Aufnahme liegt im Verlauf");
       }},
      {"Esc with nothing running only hides the field", [](Commands&) {},
       [](Commands& t) { t.delegate->cancelFromField(); },
       [](Commands& t) {
         EXPECT_EQ(t.field.hides, 1);
         EXPECT_TRUE(t.field.shows.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases change these three, so they are put back before the launch and not after it: the
    // controller should start with them in place.
    settings.autoPaste.set(true);
    settings.targetMode.set("auto");
    windowInUse = false;
    launch();
    c.before(*this);
    c.act(*this);
    c.check(*this);
    // Destroyed before the next round sets its values, so that the old controller cannot react to
    // them.
    delegate.reset();
  }
}

TEST_F(Commands, TheKeyListenerActsOnlyWhileTheControllerSaysSo) {
  launch();
  // The reference belongs to this controller and is good only as long as it lives; the two
  // questions below are answered anew at each call.
  PushToTalk& keys = *f().pushToTalk;
  EXPECT_FALSE(keys.escActive());
  EXPECT_FALSE(keys.toggleKeysActive());
  delegate->hotKeyPressed();
  EXPECT_TRUE(keys.escActive());
  EXPECT_TRUE(keys.toggleKeysActive());
  model->setPhase(Phase::transcribing());
  EXPECT_TRUE(keys.escActive());
  // The extra keys work on a running recording only, while Esc stays active through the conversion
  // and up to the paste.
  EXPECT_FALSE(keys.toggleKeysActive());
  model->setPhase(Phase::result("x"));
  // The text waits out the countdown: Esc may still drop it, and not once it is pasted.
  EXPECT_TRUE(keys.escActive());
  // Enough virtual time for the countdown to end, which releases the paste.
  scheduler.advance(seconds(5));
  EXPECT_EQ(desk.pasted, std::vector<std::string>{"x"});
  EXPECT_FALSE(keys.escActive());
}

TEST_F(Commands, AHeldRightCtrlRecordsThroughTheKeyListener) {
  launch();
  PushToTalk& keys = *f().pushToTalk;
  // Press and release are the same event type with the same key code; only the flag tells them
  // apart, set for down and zero for up.
  const KeyEvent down{KeyEvent::Type::flagsChanged, PushToTalk::fnCode, KeyFlags::fn, false};
  const KeyEvent up{KeyEvent::Type::flagsChanged, PushToTalk::fnCode, 0, false};
  keys.handle(down);
  // The recording is checked after a short wait, so the test does not claim that it begins with
  // the key event itself.
  scheduler.advance(seconds(0.2));
  EXPECT_EQ(model->phase().kind, Kind::recording);
  // Well past the 0.5 s that already converts, so the release ends in a conversion and not in a
  // drop.
  scheduler.advance(seconds(1.0));
  keys.handle(up);
  EXPECT_EQ(model->phase().kind, Kind::transcribing);
}

}  // namespace
}  // namespace quindle::app
