// Launch and wiring of the dictation controller over recording ports on a virtual clock: the launch lines,
// what a missing tray, hot keys or display change, reopen and termination, and that nothing it handed out
// acts once it is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "app/controller/DictationController.h"
#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/ControllerFakes.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using Phase = AppStatePhase;

class Launch : public fakes::Controller {
 protected:
  // Launches without forgetting what the launch did.
  void launchKeepingLogs(int hotKeys = 3, bool tray = true) {
    delegate = std::make_unique<DictationController>(ports(hotKeys, tray));
    delegate->applicationDidFinishLaunching();
  }
};

TEST_F(Launch, ANormalLaunchLogsItsLinesInOrderAndStartsEverything) {
  settings.spokenLanguages.set({"de", "fr"});
  settings.mainLanguage.set("fr");
  launchKeepingLogs();
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[0], "launch v0.1.0");
  EXPECT_EQ(logs[1], "status item ready");
  EXPECT_EQ(logs[2], "hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered");
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.starts_with("hotkeys"); }), 1);
  // The transcriber learns the languages at launch without a settings change.
  ASSERT_EQ(model->languages.size(), 1u);
  EXPECT_EQ(model->languages[0].first, (std::vector<std::string>{"de", "fr"}));
  EXPECT_EQ(model->languages[0].second, "fr");
  EXPECT_TRUE(model->called("bootstrap"));
  EXPECT_EQ(windowShows, 1);
  EXPECT_EQ(renders, std::vector<std::string>{"mic"});
  EXPECT_EQ(lightAppearance, Palette::current().held == Appearance::light);
  ASSERT_NE(f().hotKey, nullptr);
  EXPECT_EQ(GlobalHotKey::shared, f().hotKey.get());
  ASSERT_NE(f().pushToTalk, nullptr);
  EXPECT_EQ(PushToTalk::shared, f().pushToTalk.get());
  // No field at launch on a desktop that has everything.
  EXPECT_EQ(field.calls(), 0u);

  // The file jobs come with the model; the Claude sessions are read once, a second after launch.
  EXPECT_EQ(fileJobMadeWithModel, true);
  scheduler.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(claudeReads, 0);
  scheduler.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(claudeReads, 1);
  scheduler.advance(std::chrono::seconds(10));
  EXPECT_EQ(claudeReads, 1);

  // A later change of the languages reaches the transcriber too.
  settings.mainLanguage.set("de");
  EXPECT_EQ(model->languages.back().second, "de");
}

TEST_F(Launch, WhatIsMissingNeverStopsTheLaunch) {
  struct Case {
    const char* name;
    std::optional<std::string> version;
    int hotKeys;
    bool tray;
    bool noX11;
    bool x11Display;
    std::string launchLine;
    std::string hotKeyLine;
  };
  const std::vector<Case> cases = {
      {"no version", std::nullopt, 3, true, false, true, "launch v?",
       "hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered"},
      {"empty version", "", 3, true, false, true, "launch v?",
       "hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered"},
      {"one hot key left free", "2.0", 1, true, false, true, "launch v2.0",
       "hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered"},
      {"hot keys taken", "2.0", 0, true, false, true, "launch v2.0", "hotkeys NOT available (taken by another app)"},
      {"no tray", "2.0", 3, false, false, true, "launch v2.0",
       "hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered"},
      // Nothing was taken: there was nothing to grab them on.
      {"no X11 display", "2.0", 0, false, true, false, "launch v2.0", "hotkeys: no X11 display to grab them on"},
      // Sway without XWayland binds the hot keys itself and pastes through its own keyboard: nothing is
      // missing, and nothing was taken either.
      {"sway without XWayland", "2.0", 0, true, false, false, "launch v2.0", "hotkeys: no X11 display to grab them on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    version = c.version;
    x11Missing = c.noX11;
    x11Display = c.x11Display;
    logs.clear();
    field.forget();
    windowShows = 0;
    launchKeepingLogs(c.hotKeys, c.tray);
    EXPECT_EQ(logs.front(), c.launchLine);
    EXPECT_EQ(logged("status item ready"), c.tray);
    EXPECT_TRUE(logged(c.hotKeyLine));
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.starts_with("hotkeys"); }),
              1);
    EXPECT_EQ(f().hotKey != nullptr, c.hotKeys > 0);
    EXPECT_TRUE(model->called("bootstrap"));
    EXPECT_EQ(windowShows, 1);
    const bool said =
        logged("no X11 display: hot keys, hold key and paste are not available; texts stay on the clipboard");
    EXPECT_EQ(said, c.noX11);
    if (c.noX11) {
      ASSERT_EQ(field.shows.size(), 1u);
      EXPECT_EQ(field.last().title, "Kein X11-Bildschirm");
      EXPECT_EQ(field.last().autoHideAfter, 8.0);
    }
    // The hold key records whatever else is missing.
    f().pushToTalk->onHoldStart();
    EXPECT_EQ(model->phase().kind, Kind::recording);
    delegate.reset();
  }
}

// Every missing function goes to the log in its words; the field counts them (all of them, not the first
// one cut mid-command) and a tap on it opens the dictation area, which lists each with its fix.
TEST_F(Launch, TheDesktopNoticeCountsEveryMissingFunctionAndOpensTheList) {
  desktopMissing = {"keys (X11 windows only): a", "paste (X11 windows only): b", "front-window: c", "hold-key: d"};
  desktopMissingShown = {"Tastenkürzel: A", "Einfügen: B", "Fenster: C", "Haltetaste: D"};
  launchKeepingLogs();
  for (const std::string& line : desktopMissing) EXPECT_TRUE(logged("desktop function missing: " + line)) << line;
  ASSERT_FALSE(field.shows.empty());
  const FieldShow& notice = field.last();
  EXPECT_EQ(notice.title, "Desktop-Funktionen fehlen");
  EXPECT_EQ(notice.subtitle, "4 Funktionen fehlen · Klick: was hilft, steht im Quindle-Fenster");
  ASSERT_TRUE(notice.onTap);
  (void)defaults.set("mainTab", platform::json::Value(3));
  const int shown = windowShows;
  notice.onTap();
  EXPECT_EQ(defaults.object("mainTab"), platform::json::Value(0)) << "the dictation area";
  EXPECT_EQ(windowShows, shown + 1);
}

TEST_F(Launch, ADesktopsLaterRefusalSaysWhatIsMissingAndWhatToDoInGermanAndEnglish) {
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = platform::bundle::resourcesDir();
  ASSERT_TRUE(resources);
  std::ifstream in(*resources / "l10n" / "en.json");
  const auto english =
      core::TranslationTable::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  struct Case {
    DictationController::Refused what;
    const char* line;
    const char* title;
  };
  const std::vector<Case> cases = {
      {DictationController::Refused::shortcuts, "desktop refused the shortcuts: the dialog was cancelled",
       "Tastenkürzel abgelehnt"},
      {DictationController::Refused::keyboard, "desktop refused the keyboard: the dialog was cancelled",
       "Einfügen abgelehnt"},
  };
  launch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    field.forget();
    delegate->desktopRefused(c.what, "the dialog was cancelled");
    EXPECT_TRUE(logged(c.line));
    ASSERT_EQ(field.shows.size(), 1u);
    const FieldShow& shown = field.last();
    EXPECT_EQ(shown.title, c.title);
    ASSERT_TRUE(shown.subtitle);
    // What to do, and that nothing is lost.
    EXPECT_NE(shown.subtitle->find("im Dialog erlauben"), std::string::npos) << *shown.subtitle;
    EXPECT_NE(shown.subtitle->find("Zwischenablage"), std::string::npos) << *shown.subtitle;
    EXPECT_TRUE(english.entries().contains(shown.title));
    EXPECT_TRUE(english.entries().contains(*shown.subtitle)) << *shown.subtitle;

    // During a dictation it goes to the log only: the field is the dictation's.
    model->setPhase(Phase::recording());
    field.forget();
    logs.clear();
    delegate->desktopRefused(c.what, "the dialog was cancelled");
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(field.shows.empty());
    model->setPhase(Phase::idle());
  }
}

// A later start during a dictation does not take the front from the window the text is for: the window
// comes once the dictation is over, once however many starts asked meanwhile.
TEST_F(Launch, AReopenDuringADictationWaitsUntilItIsOver) {
  launch();
  const int shown = windowShows;
  for (const Phase& during : {Phase::recording(), Phase::transcribing()}) {
    model->setPhase(during);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen("second start"));
    EXPECT_TRUE(delegate->applicationShouldHandleReopen("second start"));
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_EQ(windowShows, shown);
  }
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "reopen (second start) held until the dictation ends"), 1);
  model->setPhase(Phase::idle());
  scheduler.advance(std::chrono::seconds(1));
  EXPECT_EQ(windowShows, shown + 1);
  EXPECT_TRUE(logged("reopen (held)"));
  scheduler.advance(std::chrono::seconds(5));
  EXPECT_EQ(windowShows, shown + 1) << "once";
}

TEST_F(Launch, ReopenShowsTheWindowAndTerminationStopsTheRecorder) {
  launch();
  EXPECT_TRUE(delegate->applicationShouldHandleReopen("second start"));
  EXPECT_EQ(windowShows, 2);
  EXPECT_TRUE(logged("reopen (second start)"));
  field.onOpenApp();
  EXPECT_EQ(windowShows, 3);
  EXPECT_FALSE(DictationController::applicationShouldTerminateAfterLastWindowClosed());

  delegate->openSettings();
  EXPECT_EQ(defaults.object("mainTab"), 4);
  delegate->openHistory();
  EXPECT_EQ(defaults.object("mainTab"), 3);
  EXPECT_EQ(windowShows, 5);

  delegate->applicationWillTerminate();
  EXPECT_TRUE(logged("terminate — stopping recorder"));
  EXPECT_TRUE(model->called("reset"));
}

TEST_F(Launch, NothingHandedOutActsOnceTheControllerIsGone) {
  settings.holdTipShown.set(0);
  launch();
  model->setPhase(Phase::recording());
  f().pasteHeld = true;
  FieldBand band = delegate->fieldBand();
  // The model outlives the controller here, as a callback could.
  std::unique_ptr<DictationModel> kept = std::move(f().appState);
  auto onPhase = model->onPhaseChange;
  auto onTick = model->onTick;
  auto onQueued = model->onQueuedResult;
  auto onSwitch = field.onSwitchChange;
  auto onOpen = field.onOpenApp;
  delegate.reset();
  EXPECT_EQ(GlobalHotKey::shared, nullptr);
  EXPECT_EQ(PushToTalk::shared, nullptr);
  scheduler.advance(seconds(60));
  EXPECT_EQ(claudeReads, 0) << "the warm-up went with the controller";

  logs.clear();
  field.forget();
  renders.clear();
  windowShows = 0;
  model->calls.clear();
  const bool autoPaste = settings.autoPaste.get();

  EXPECT_EQ(band.insertOn(), autoPaste);
  band.setInsert(!autoPaste);
  EXPECT_EQ(settings.autoPaste.get(), autoPaste);
  band.setEnter(true);  // holds nothing of the controller: still stores the switch
  EXPECT_TRUE(settings.pressEnter.get());
  band.onCancel();
  EXPECT_FALSE(band.paused());
  band.setPaused(false);
  EXPECT_FALSE(band.keysActive());
  EXPECT_EQ(band.currentNumber(), std::nullopt);

  onPhase(Phase::transcribing());
  onTick(2.0);
  onQueued("spät", std::nullopt);
  onSwitch();
  onOpen();
  bus.post(tarnWickShowField);
  settings.languagesChanged();

  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(field.calls(), 0u);
  EXPECT_TRUE(renders.empty());
  EXPECT_EQ(windowShows, 0);
  EXPECT_TRUE(model->calls.empty());
  EXPECT_EQ(model->languages.size(), 1u);
  EXPECT_EQ(settings.holdTipShown.get(), 0);
}

}  // namespace
}  // namespace quindle::app
