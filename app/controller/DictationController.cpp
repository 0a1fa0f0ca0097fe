/*
 * Starts the application's parts and connects them to one controller: it builds the model, the
 * windows and the key listeners from the factories in its ports, then routes their callbacks to
 * its own handlers. Handlers are wrapped by weakly() or lock `alive_` themselves, so that a
 * callback arriving after the controller's end does nothing. The launch order matters: callbacks
 * are set before bootstrap() starts the model. The rest decides what may come up while a dictation
 * runs: notes about refused permissions are dropped, and a request for the main window is held
 * until the text has been delivered.
 */
#include "app/controller/DictationController.h"

#include <utility>

#include "app/base/KeyNames.h"
#include "app/base/NotificationBus.h"
#include "app/base/WorkingKeys.h"
#include "app/delivery/AutoPaste.h"
#include "app/files/FileJobModel.h"
#include "app/model/Settings.h"
#include "app/theme/Palette.h"
#include "app/theme/Theme.h"
#include "core/L10n.h"
#include "platform/foundation/defaults/SettingsStore.h"

namespace quindle::app {

// `alive_` carries the way back to this object; closures hold it weakly, and the destructor
// empties it.
DictationController::DictationController(DictationControllerPorts ports)
    : ports_(std::move(ports)), alive_(std::make_shared<Alive>(Alive{this})) {}

DictationController::~DictationController() {
  // Closures handed out before now find no controller; the key listeners go before the model they call.
  alive_->self = nullptr;
  showFieldObservation_.cancel();
  keysObservation_.cancel();
  // No check for 0 is needed in these four calls: an id of 0 names nothing and cancel() ignores
  // it.
  ports_.scheduler.cancel(f_.pendingPaste);
  ports_.scheduler.cancel(f_.awayTimer);
  ports_.scheduler.cancel(claudeWarmUp_);
  ports_.scheduler.cancel(f_.reopenHeld);
  f_.pushToTalk.reset();
  f_.hotKey.reset();
}

void DictationController::log(std::string_view line) const {
  // The log port is optional, and calling an empty std::function would throw; the other optional
  // ports are tested in the same way before use.
  if (ports_.log) ports_.log(line);
}

FieldShow DictationController::note(std::string icon, DynamicColor tint, std::string title,
                                    std::optional<std::string> subtitle, std::optional<double> autoHideAfter) {
  FieldShow show;
  show.icon = std::move(icon);
  show.tint = std::move(tint);
  show.title = std::move(title);
  show.subtitle = std::move(subtitle);
  show.autoHideAfter = autoHideAfter;
  return show;
}

// A note() with two additions: the end of a countdown, if one runs, and the band from fieldBand().
// Notes outside a dictation, such as those at launch, use note() alone.
FieldShow DictationController::dictationField(std::string icon, DynamicColor tint, std::string title,
                                              std::optional<std::string> subtitle, std::optional<double> autoHideAfter,
                                              std::optional<Scheduler::TimePoint> countdownEnd) {
  FieldShow show = note(std::move(icon), std::move(tint), std::move(title), std::move(subtitle), autoHideAfter);
  show.countdownEnd = countdownEnd;
  show.band = fieldBand();
  return show;
}

std::string DictationController::tr(const core::LS& text) { return core::T(text); }

DictationController::Phase::Kind DictationController::phaseKind() const {
  // Before launch has made the model there is no phase to ask for; idle stands in, so callers need
  // no null check.
  return f_.appState ? f_.appState->phase().kind : Phase::Kind::idle;
}

void DictationController::renderIcon(bool recording, double elapsed) { f_.icon.render(recording, elapsed); }

bool DictationController::windowInUse() const { return f_.mainWindow && f_.mainWindow->inUse(); }

bool DictationController::accessibilityUsable() const {
  // The grant must be given and must not be stale. Without a port to ask, the answer is no.
  return ports_.accessibilityTrusted && ports_.accessibilityTrusted() && !AutoPaste::staleGrant();
}

bool DictationController::pasteKeysUsable() const {
  // `pasteUnavailable` holds text when pasting cannot work; empty means that nothing stands
  // against it.
  return accessibilityUsable() && ports_.delivery.pasteUnavailable.empty();
}

bool DictationController::pastingPossible() const {
  // `sendNow` allows pasting even with the automatic paste setting off, but neither of them gets
  // past missing paste keys.
  return (ports_.settings.autoPaste.get() || f_.sendNow) && pasteKeysUsable();
}

// Runs once the event loop's application is ready and may be called once only: it creates the
// model and sets the handlers that everything below relies on. The window, the status item, the
// file job and the key listeners are optional; the model is not, and is used without a check
// further down.
void DictationController::applicationDidFinishLaunching() {
  if (ports_.setLightAppearance) ports_.setLightAppearance(Palette::current().held == Appearance::light);
  const std::string version = ports_.version && !ports_.version->empty() ? *ports_.version : "?";
  log("launch v" + version);
  if (!ports_.desktopProbe.empty()) log(ports_.desktopProbe);

  f_.appState = ports_.makeModel();
  if (ports_.makeFileJob) f_.fileJob = ports_.makeFileJob();
  ports_.settings.onLanguagesChanged =
      weakly([](DictationController& self, const std::vector<std::string>& spoken, const std::string& main) {
        if (self.f_.appState) self.f_.appState->setLanguages(spoken, main);
      });
  // Called by hand right after the handler is set, so that the new model gets the stored languages
  // without waiting for the user to change them.
  ports_.settings.languagesChanged();

  if (ports_.makeMainWindow) f_.mainWindow = ports_.makeMainWindow();

  if (ports_.makeStatusItem) f_.statusItem = ports_.makeStatusItem();
  if (f_.statusItem) {
    // The icon keeps a plain pointer to the status item, which `f_` owns; the idle picture is
    // drawn at once, as ticks come only while recording.
    f_.icon.button = f_.statusItem.get();
    f_.icon.render(false, 0);
    f_.statusItem->onClick =
        weakly([](DictationController& self, bool menuClick) { self.handleStatusClick(menuClick); });
    f_.statusItem->onMenuAction =
        weakly([](DictationController& self, StatusAction action, const std::optional<std::string>& value) {
          self.statusAction(action, value);
        });
    log("status item ready");
  }

  // These are set before bootstrap() below, so that no phase change it causes is missed.
  f_.appState->onPhaseChange = weakly([](DictationController& self, const Phase& phase) { self.handlePhase(phase); });
  f_.appState->onTick = weakly([](DictationController& self, double seconds) { self.renderIcon(true, seconds); });
  ports_.field.setOnSwitchChange(weakly([](DictationController& self) { self.switchesChanged(); }));
  ports_.field.setOnOpenApp(weakly([](DictationController& self) {
    if (self.f_.mainWindow) self.f_.mainWindow->show();
  }));
  showFieldObservation_ = ports_.notifications.observe(
      tarnWickShowField, weakly([](DictationController& self, const Notification&) { self.showIdleField(); }));
  // A key bound or let go, or the setting changed: the field names the keys that work from now on.
  keysObservation_ = WorkingKeys::observe(weakly([](DictationController& self, const WorkingKeys&) {
    self.logKeys();
    // While recording, the field's content is built anew because its texts name the keys; in other
    // phases a field already up is just redrawn, and a hidden one stays hidden.
    if (self.phaseIs(Phase::Kind::recording)) {
      self.refreshField();
    } else if (self.ports_.field.fieldShown()) {
      self.ports_.field.redraw();
    }
  }));
  f_.appState->onQueuedResult =
      weakly([](DictationController& self, const std::string& text, const std::optional<platform::uuid::Uuid>& entry) {
        self.queuedResultArrived(text, entry);
      });

  std::unique_ptr<GlobalHotKey> hotKey;
  if (ports_.makeHotKey) hotKey = ports_.makeHotKey(weakly([](DictationController& self) { self.hotKeyPressed(); }));
  GlobalHotKey::shared = hotKey.get();
  if (hotKey && !hotKey->hotKeyRefs.empty()) f_.hotKey = std::move(hotKey);
  // Without an X display nothing was grabbed, and nothing was taken: the desktop's own keys (sway's
  // bindings, the portal's) are logged as they are bound ("keys now: ...").
  const bool x11 = ports_.accessibilityTrusted && ports_.accessibilityTrusted();
  if (f_.hotKey) {
    log("hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered");
  } else if (x11 && ports_.x11Display) {
    log("hotkeys NOT available (taken by another app)");
  } else {
    log("hotkeys: no X11 display to grab them on");
  }

  if (ports_.makePushToTalk) {
    auto keys = ports_.makePushToTalk();
    PushToTalk::shared = keys.get();
    keys->install();
    wireKeys(*keys);
    f_.pushToTalk = std::move(keys);
  }
  logKeys();

  // Started last, with the callbacks and the keys in place; the main window follows.
  f_.appState->bootstrap();
  if (f_.mainWindow) f_.mainWindow->show();
  // The first listing of the sessions parses every file; done now, the target list opens without it.
  claudeWarmUp_ = ports_.scheduler.after(std::chrono::seconds(1), weakly([](DictationController& self) {
                                           // The task has run, so its id is forgotten and the
                                           // destructor has nothing to cancel.
                                           self.claudeWarmUp_ = 0;
                                           if (self.ports_.readClaudeSessions) self.ports_.readClaudeSessions();
                                         }));

  if (ports_.x11Missing) {
    log("no X11 display: hot keys, hold key and paste are not available; texts stay on the clipboard");
    ports_.field.show(note("dialog-warning", Theme::bronze(), tr(core::LS("Kein X11-Bildschirm")),
                           tr(core::LS("Ohne X11 fehlen Tastenkürzel, Haltetaste und Einfügen · Texte "
                                       "landen in der Zwischenablage")),
                           8.0));
  }
  // The log gets each entry of `desktopMissing` in full, while the field below counts
  // `desktopMissingShown`, a separate list that may be empty when the first is not.
  for (const std::string& missing : ports_.desktopMissing) log("desktop function missing: " + missing);
  if (!ports_.desktopMissingShown.empty()) {
    // Each function with its fix is too long for the field: it says how many, and a tap opens the window
    // that lists them whole.
    const std::size_t count = ports_.desktopMissingShown.size();
    FieldShow show =
        note("dialog-warning", Theme::bronze(), tr(core::LS("Desktop-Funktionen fehlen")),
             count == 1 ? tr(core::LS("1 Funktion fehlt · Klick: was hilft, steht im Quindle-Fenster"))
                        : tr(core::LS("%1 Funktionen fehlen · Klick: was hilft, steht im Quindle-Fenster", count)),
             12.0);
    show.onTap = weakly([](DictationController& self) { self.openArea(0); });
    ports_.field.show(std::move(show));
  }
}

void DictationController::logKeys() const {
  // English words whatever the interface language, so that log lines read the same everywhere.
  log("keys now: hold key " + KeyNames::holdKeyName(KeyNames::Words::english) + ", hot key " +
      KeyNames::hotKeyName(KeyNames::Words::english));
}

// Logs the refusal in any case, but shows it only when the field is free: in the idle, result or
// error phase and with no paste pending. The log is then the only trace of a refusal during a
// dictation.
void DictationController::desktopRefused(Refused what, std::string_view why) {
  const bool shortcuts = what == Refused::shortcuts;
  log(std::string(shortcuts ? "desktop refused the shortcuts: " : "desktop refused the keyboard: ") + std::string(why));
  // A field of its own would hide the running dictation's.
  if (!phaseIs(Phase::Kind::idle) && !phaseIs(Phase::Kind::result) && !phaseIs(Phase::Kind::error)) return;
  // Asked apart from the phase, since a paste can still be waiting after the phase has moved on
  // from transcribing.
  if (f_.pendingPaste != 0) return;
  if (shortcuts) {
    ports_.field.show(note("dialog-warning", Theme::bronze(), tr(core::LS("Tastenkürzel abgelehnt")),
                           tr(core::LS("Der Desktop gibt die Tastenkürzel nicht frei · beim nächsten Start im Dialog "
                                       "erlauben · Texte landen in der Zwischenablage")),
                           12.0));
  } else {
    ports_.field.show(
        note("dialog-warning", Theme::bronze(), tr(core::LS("Einfügen abgelehnt")),
             tr(core::LS("Der Desktop lässt keine Eingaben in Wayland-Fenster zu · beim nächsten Start im "
                         "Dialog erlauben · Texte landen in der Zwischenablage, einfügen mit Strg+V")),
             12.0));
  }
}

void DictationController::wireKeys(PushToTalk& keys) {
  keys.onHoldStart = weakly([](DictationController& self) { self.holdStarted(); });
  keys.onHoldEnd = weakly([](DictationController& self) { self.holdEnded(); });
  keys.onHoldAborted = weakly([](DictationController& self) { self.holdAborted(); });
  keys.onEscape = weakly([](DictationController& self) { self.cancelFromField(); });
  std::weak_ptr<Alive> alive = alive_;
  // The two questions must return an answer, so they lock `alive_` by hand and say false when the
  // controller is gone. Esc then counts as ours only during a recording, a transcription or a
  // pending paste.
  keys.escActive = [alive] {
    auto a = alive.lock();
    // Both tests are needed: the shared object may still be held elsewhere after the destructor
    // has cleared `self`.
    if (!a || a->self == nullptr) return false;
    const DictationController& self = *a->self;
    return self.phaseIs(Phase::Kind::recording) || self.phaseIs(Phase::Kind::transcribing) || self.f_.pendingPaste != 0;
  };
  // Narrower than for Esc: the toggle keys count only while recording.
  keys.toggleKeysActive = [alive] {
    auto a = alive.lock();
    return a && a->self != nullptr && a->self->phaseIs(Phase::Kind::recording);
  };
  keys.onToggleKey = weakly([](DictationController& self, int keyCode) { self.toggleKey(keyCode); });
}

void DictationController::refreshKeys() {
  if (f_.pushToTalk) f_.pushToTalk->refresh();
}

// The phase alone is not enough: the text may be transcribed but still waiting to be pasted or on
// its way, which the other three flags cover.
bool DictationController::dictationRunning() const {
  return phaseIs(Phase::Kind::recording) || phaseIs(Phase::Kind::transcribing) || f_.pendingPaste != 0 ||
         f_.pasteSoon || f_.delivering;
}

// Returns true in each case, whether the window is shown now or later. Further requests during the
// same dictation join the one already held, without a second timer or log line.
bool DictationController::applicationShouldHandleReopen(std::string_view why) {
  // The running dictation's text goes to the window in front: the main window comes once it has landed,
  // not in its way.
  if (dictationRunning()) {
    if (f_.reopenHeld == 0) {
      log("reopen (" + std::string(why) + ") held until the dictation ends");
      holdReopen();
    }
    return true;
  }
  log("reopen (" + std::string(why) + ")");
  if (f_.mainWindow) f_.mainWindow->show();
  return true;
}

// Looks every 250 ms and rearms itself until two looks in a row find the dictation over. Example:
// asked at 0 with the dictation ending at 300 ms, the look at 250 finds it running, the one at 500
// notes the end, and the one at 750 shows the window.
void DictationController::holdReopen() {
  // Over at two looks in a row: the keys of a paste just sent reach their window before this one comes.
  f_.reopenHeld = ports_.scheduler.after(std::chrono::milliseconds(250), weakly([](DictationController& self) {
                                           // Cleared first: this timer is spent, and holdReopen()
                                           // below stores the id of the next one.
                                           self.f_.reopenHeld = 0;
                                           const bool over = !self.dictationRunning();
                                           if (!over || !self.f_.reopenSawEnd) {
                                             // A dictation started between two looks sets this
                                             // back to false, so the count of quiet looks begins
                                             // again.
                                             self.f_.reopenSawEnd = over;
                                             self.holdReopen();
                                             return;
                                           }
                                           // Reset for the next held request, which must again see
                                           // two quiet looks of its own.
                                           self.f_.reopenSawEnd = false;
                                           (void)self.applicationShouldHandleReopen("held");
                                         }));
}

void DictationController::applicationWillTerminate() {
  log("terminate — stopping recorder");
  // The model may be missing if the application ends before launch has made it.
  if (f_.appState) f_.appState->reset();
}

void DictationController::openSettings() { openArea(4); }

void DictationController::openHistory() { openArea(3); }

}  // namespace quindle::app
