// app/controller/: the dictation controller and the ports through which it drives the model, the field, the
// tray, the keys and delivery. May use every concern but entry/, which builds it.
//
// The dictation controller of the application role: it owns the dictation model, the main window, the tray
// icon, the hot keys and the hold key for the life of the process, holds everything that spans one
// dictation, turns every key press, hold and click into a recording, a cancellation or a queued dictation,
// reacts to every phase of the model, and decides what the floating field shows.
//
// Plain C++ over ports (DictationControllerPorts), timed by the main loop's Scheduler: Qt in the application, a
// virtual clock in tests. Every closure it hands out holds it weakly and does nothing once it is gone.
// Main thread only.
//
// DictationController.cpp holds launch, wiring and termination; DictationControllerCommands.cpp the key commands;
// DictationControllerPhase.cpp the phase handling; DictationControllerField.cpp the field states and the tip;
// DictationControllerBand.cpp the field's band, its queue rows and the idle field; DictationControllerQueue.cpp the
// dictations converting behind the current one and the text held for a later one; DictationControllerDelivery.cpp
// where a finished text goes; DictationControllerPaste.cpp the paste at the cursor; DictationControllerDeliverTo.cpp
// the delivery into a captured place that is not in front; DictationControllerTarget.cpp the target of each dictation,
// the target list and the away watch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "app/controller/DictationModel.h"
#include "app/controller/HoldTipPolicy.h"
#include "app/controller/MainWindowPort.h"
#include "app/delivery/DeliveryPorts.h"
#include "app/field/FieldPort.h"
#include "app/field/data/FieldBand.h"
#include "app/keys/GlobalHotKey.h"
#include "app/keys/PushToTalk.h"
#include "app/tray/StatusItem.h"
#include "app/tray/StatusItemIcon.h"
#include "app/tray/StatusMenu.h"
#include "core/LS.h"

namespace quindle::platform::defaults {
class SettingsStore;
}

namespace quindle::app {

class Settings;
class NotificationBus;
struct DictationTarget;
class FileJobModel;

// The one-time question whether finished texts are pasted by themselves.
struct OnboardingQuestion {
  std::string message;
  std::string informative;
  std::string accept;  // the first button, the default
  std::string decline;
};

// What the controller works with. The references must outlive it.
struct DictationControllerPorts {
  Scheduler& scheduler;
  Settings& settings;
  platform::defaults::SettingsStore& defaults;  // "mainTab"
  NotificationBus& notifications;
  FieldPort& field;
  std::function<void(std::string_view)> log;
  // Whether keys may be observed and sent: on this desktop, whether the X display opens.
  std::function<bool()> accessibilityTrusted;
  // Seconds of conversion per second of recording, for the countdown (WaitEstimate::rate).
  std::function<double()> waitRate;

  // Launch. The version shown in the launch line (absent or empty: "?").
  std::optional<std::string> version;
  // The build number the question whether to paste is asked once for (absent or empty: "0").
  std::optional<std::string> build;
  // Asks the question modally; true when the first button was chosen. Empty: it is never asked.
  std::function<bool(const OnboardingQuestion&)> askOnboarding;
  // Holds the application in the light appearance (true) or lets the system's apply (false).
  std::function<void(bool light)> setLightAppearance;
  std::function<std::unique_ptr<DictationModel>()> makeModel;
  // File and meeting jobs, on the same transcriber as the model's; made right after the model.
  std::function<std::unique_ptr<FileJobModel>()> makeFileJob;
  // The main window with the main menu; its menu items call the controller.
  std::function<std::unique_ptr<MainWindowPort>()> makeMainWindow;
  // Shows the settings window on its general tab, for the paste set-up; empty: the main window's settings
  // area is shown instead.
  std::function<void()> showPasteSetup;
  // The tray icon; nullptr when the desktop has no tray.
  std::function<std::unique_ptr<StatusItem>()> makeStatusItem;
  std::function<std::unique_ptr<GlobalHotKey>(std::function<void()> action)> makeHotKey;
  std::function<std::unique_ptr<PushToTalk>()> makePushToTalk;
  // No X11 display: the hot keys, the hold key and pasting are missing, which is said once, in the log and
  // the field.
  bool x11Missing = false;
  // An X display the hot keys were grabbed on (XWayland's included). Without one nothing was taken: the
  // compositor's or the portal's bindings are the hot keys (sway without XWayland).
  bool x11Display = true;
  // The start-up probe's table, logged once after the launch line.
  std::string desktopProbe;
  // The desktop functions the start-up probe found missing, each with its fix ("keys: <fix>"), said once
  // in the log; empty when nothing is missing.
  std::vector<std::string> desktopMissing;
  // The same in the interface language, whole: the field's notice counts them and a tap on it opens the
  // main window's dictation area, which lists them.
  std::vector<std::string> desktopMissingShown;
  // Reads the Claude Code sessions once and drops them: the read fills the cache later reads use.
  std::function<void()> readClaudeSessions;
  // Pasting and captured places; members left empty keep every text on the clipboard.
  DeliveryPorts delivery;
};

struct QueuedSlot {
  platform::uuid::Uuid id;
  int number = 0;
  friend bool operator==(const QueuedSlot&, const QueuedSlot&) = default;
};

// The last finished text not yet delivered.
struct Unplaced {
  platform::uuid::Uuid slot;
  std::string text;
  std::optional<platform::uuid::Uuid> entry;
  Scheduler::TimePoint at;
};

// A finished queued text held back for a later dictation to the same place.
struct Carry {
  std::string text;
  std::shared_ptr<const DictationTarget> dest;  // nullptr: at the cursor
};

// The controller's state. A target of nullptr means: at the cursor.
struct DictationControllerFields {
  std::unique_ptr<StatusItem> statusItem;  // absent when the desktop has no tray
  StatusItemIcon icon;
  std::unique_ptr<DictationModel> appState;
  std::unique_ptr<FileJobModel> fileJob;
  std::unique_ptr<MainWindowPort> mainWindow;
  std::unique_ptr<GlobalHotKey> hotKey;  // absent when not one hot key could be registered
  std::unique_ptr<PushToTalk> pushToTalk;
  bool holdDictation = false;
  std::optional<Scheduler::TimePoint> countdownEnd;
  Scheduler::TaskId pendingPaste = 0;  // the scheduled paste; 0: none
  bool pasteHeld = false;
  std::shared_ptr<const DictationTarget> target;
  std::vector<std::shared_ptr<const DictationTarget>> queuedTargets;
  platform::uuid::Uuid currentSlot = platform::uuid::Uuid::random();
  int currentNumber = 1;
  std::vector<QueuedSlot> queuedSlots;
  std::optional<Unplaced> unplaced;
  bool heldForPicker = false;
  std::optional<platform::uuid::Uuid> pickerSlot;
  bool sendNow = false;
  std::optional<Scheduler::TimePoint> holdStartedAt;
  // When the keys that ended the current dictation were let go: the hold key's release. nullopt: not known
  // (a hot key, a key pressed with the hold key, or a click ended it).
  std::optional<Scheduler::TimePoint> keysUpAt;
  std::optional<Carry> carry;
  std::shared_ptr<const DictationTarget> awayFrom;
  Scheduler::TaskId awayTimer = 0;
  bool awayChecking = false;
  bool delivering = false;
  // Texts this application put on the clipboard itself, so that a look at the clipboard after a paste tells
  // its own later text from another program's.
  std::uint64_t clipboardPuts = 0;
  int targetToken = 0;
  HoldTipPolicy holdTip;
  bool pasteSetupShownThisLaunch = false;
  Scheduler::TaskId reopenHeld = 0;  // the look for the dictation's end a held reopen waits on; 0: none
  bool reopenSawEnd = false;         // the last look found the dictation over
  bool pasteSoon = false;            // a text to paste at once waits for the desktop and the keys
};

class DictationController {
 public:
  using Phase = AppStatePhase;

  // A hold shorter than this is aborted.
  static constexpr double kMinHoldSeconds = 0.5;
  // Return follows a paste after this long, so that the pasted text is in the field before it is sent.
  static constexpr double kReturnDelaySeconds = 0.4;
  // The tip under the countdown is shown in at most this many dictations.
  static constexpr int kHoldTipLimit = 2;
  // A text left on the clipboard is looked for there this long after it was put: another program's claim,
  // sent the moment it heard of ours, has reached the X server by then.
  static constexpr double kClipboardSettleSeconds = 0.05;
  // Times the text is put on the clipboard before it counts as not copied: about 200 ms in all.
  static constexpr int kClipboardTakes = 4;

  explicit DictationController(DictationControllerPorts ports);
  ~DictationController();
  DictationController(const DictationController&) = delete;
  DictationController& operator=(const DictationController&) = delete;

  [[nodiscard]] DictationControllerFields& fields() { return f_; }
  [[nodiscard]] const DictationControllerFields& fields() const { return f_; }

  // Application object.
  void applicationDidFinishLaunching();
  bool applicationShouldHandleReopen(std::string_view why);
  [[nodiscard]] static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  void applicationWillTerminate();
  // Main menu.
  void openSettings();
  void openHistory();

  // Commands.
  void hotKeyPressed();
  void holdStarted();
  void holdEnded();
  void holdAborted();
  void toggleKey(int keyCode);
  void cancelFromField();
  void queueAndRecord(bool showField);
  void discard(bool thenRecord);
  [[nodiscard]] bool holdPossible() const;

  // A desktop function the desktop refused after the launch (its portal's dialog cancelled or denied):
  // said in the log and, unless a dictation is under way, in the field, with what the user can do.
  enum class Refused { shortcuts, keyboard };
  void desktopRefused(Refused what, std::string_view why);

  // Phases.
  void handlePhase(const Phase& phase);
  // Hands what of the dictation could not be kept on disk to the field, which adds it to the notes that follow.
  void warnOfStorage();
  void switchesChanged();
  [[nodiscard]] std::string recTitle() const;

  // Field states.
  void showRecordingField();
  void showHoldField();
  // Puts what the running dictation cannot keep on disk before the subtitle.
  void withStorageProblem(std::string& subtitle) const;
  void showCountdown(const std::string& title);
  void refreshField();
  void showHoldTipIfNew();
  [[nodiscard]] std::string queueNote() const;
  [[nodiscard]] std::string pasteHint() const;
  [[nodiscard]] static std::string holdTipText();

  // Band.
  [[nodiscard]] FieldBand fieldBand();
  [[nodiscard]] std::vector<FieldQueueItem> queueItems();
  [[nodiscard]] std::vector<std::shared_ptr<const DictationTarget>> pendingTargets() const;
  void showIdleField();
  void showIdleFieldNow();
  // The away row's "take here": the place in front becomes the current dictation's target.
  void takeTargetHere();

  // Delivery and targets.
  void deliverResult(const std::string& text);
  // The remembered finished text to the place the user picked (nullptr: where the cursor is).
  void placeUnplaced(const std::shared_ptr<const DictationTarget>& choice);
  void openPasteSetup();
  void runAXOnboarding();
  [[nodiscard]] bool shouldRunAXOnboarding() const;
  [[nodiscard]] std::string currentBuild() const;

  // The queue of dictations converting behind the current one.
  void queuedResultArrived(const std::string& text, const std::optional<platform::uuid::Uuid>& entry);
  [[nodiscard]] bool laterDictationGoes(const std::shared_ptr<const DictationTarget>& dest) const;
  [[nodiscard]] bool sameDestination(const std::shared_ptr<const DictationTarget>& a,
                                     const std::shared_ptr<const DictationTarget>& b) const;
  void deliverQueued(const std::string& text, const std::optional<platform::uuid::Uuid>& entry,
                     const std::shared_ptr<const DictationTarget>& dest);
  void queuedPasteHere(const std::string& text, const std::optional<platform::uuid::Uuid>& entry);
  // The queued text's outcome in the field: in the recording or converting field when one is up, else a note.
  void showQueuedNote(const std::string& text, std::string said);
  // The held text at a result: joined in front of it when both go to the same place, else delivered alone.
  void carryIntoResult();
  // A captured place that is not in front: the place the user is in now taken first, to return there.
  void deliver(const std::string& text, const std::shared_ptr<const DictationTarget>& dest,
               const std::optional<platform::uuid::Uuid>& entry, bool quiet);
  // The delivery itself: the place brought to the front, pasted into, the user taken back to `back`
  // (nullptr: nowhere); returns at once, the rest follows in completions and timers.
  void deliver(const std::string& text, const std::shared_ptr<const DictationTarget>& dest,
               const std::optional<platform::uuid::Uuid>& entry, bool quiet,
               const std::shared_ptr<const DictationTarget>& back);
  // Paste at the cursor.
  void pasteNow(double waited, bool quiet, bool checkedFront);
  // Seconds a paste at once still waits, so that the keys that ended the dictation are up before the paste
  // chord goes out: none once the keyboard shows no key down or the hold key was let go long enough ago.
  [[nodiscard]] double keysUpWait() const;
  void cancelPendingPaste();
  void showCopiedOnly();
  void blockedOutsideClaude(const std::string& text, const std::optional<std::string>& appName,
                            const std::optional<platform::uuid::Uuid>& entry, bool quiet);
  // A text left on the clipboard: `copied` tells so (status, field, log) once the clipboard is seen to keep
  // it for a moment; when another program keeps taking it, the entry and the field say instead that the text
  // is not on the clipboard but in the history. At once when the clipboard cannot be asked.
  void whenCopied(const std::string& text, const std::optional<platform::uuid::Uuid>& entry,
                  std::function<void(DictationController&)> copied,
                  std::function<void(DictationController&)> showNotCopied = {});

  // Target choice and the away watch.
  void takeTarget();
  void openPicker(const platform::uuid::Uuid& slot);
  // A choice made in the target list (nullptr: at the cursor) for one dictation.
  void applyTarget(const std::shared_ptr<const DictationTarget>& choice, const platform::uuid::Uuid& slot);
  void startAwayWatch();
  void awayTick();
  // Where the user is away from (nullptr: at the target, or nothing pending); redraws on a change.
  void setAway(const std::shared_ptr<const DictationTarget>& target);

  // Tray icon and status menu.
  void handleStatusClick(bool menuClick);
  void showStatusMenu();
  [[nodiscard]] std::string menuStatusLine() const;
  void togglePasteHold();
  void statusAction(StatusAction action, const std::optional<std::string>& value);

  // Conditions.
  [[nodiscard]] bool windowInUse() const;
  [[nodiscard]] bool accessibilityUsable() const;
  [[nodiscard]] bool pastingPossible() const;
  // Keys may be sent and the desktop's paste keys reach its windows.
  [[nodiscard]] bool pasteKeysUsable() const;

 private:
  struct Alive {
    DictationController* self;
  };
  // A closure that calls `f` on the controller while it exists.
  template <class F>
  [[nodiscard]] auto weakly(F f) {
    return [alive = std::weak_ptr<Alive>(alive_), f](auto&&... args) {
      if (auto a = alive.lock(); a && a->self != nullptr) f(*a->self, std::forward<decltype(args)>(args)...);
    };
  }

  // The hold key and the hot key that work now, in the log.
  void logKeys() const;
  void log(std::string_view line) const;
  // A note of its own: no band, no countdown, no tap action.
  [[nodiscard]] static FieldShow note(std::string icon, DynamicColor tint, std::string title,
                                      std::optional<std::string> subtitle, std::optional<double> autoHideAfter);
  // A state of the running dictation, with the band.
  [[nodiscard]] FieldShow dictationField(std::string icon, DynamicColor tint, std::string title,
                                         std::optional<std::string> subtitle,
                                         std::optional<double> autoHideAfter = std::nullopt,
                                         std::optional<Scheduler::TimePoint> countdownEnd = std::nullopt);
  [[nodiscard]] static std::string tr(const core::LS& text);
  // The keys that paste in the application in front, as the paste would type them there ("Strg+V").
  [[nodiscard]] std::string pasteKeys() const;
  [[nodiscard]] Phase::Kind phaseKind() const;
  [[nodiscard]] bool phaseIs(Phase::Kind kind) const { return phaseKind() == kind; }
  // Recording, converting, or its text not yet delivered.
  [[nodiscard]] bool dictationRunning() const;
  void holdReopen();
  void renderIcon(bool recording, double elapsed);
  void recordingToggle();
  void refreshKeys();
  void wireKeys(PushToTalk& keys);
  void showCopiedNote();
  [[nodiscard]] FieldShow permissionNote(const std::string& subtitle);
  // Why a text is only copied where pasting is on but cannot work, as the permission note says it.
  [[nodiscard]] std::string pasteRefusal() const;
  [[nodiscard]] bool pickerHoldsResult() const;
  // What the focus is in; unknown("keine Bedienungshilfen") while keys may not be sent.
  [[nodiscard]] AutoPaste::Target focusNow() const;
  // The text on the clipboards and the paste chord sent; false: nothing was sent.
  [[nodiscard]] bool sendPaste(const std::string& text);
  void pasteFailed(const std::string& text, const std::optional<platform::uuid::Uuid>& entry, bool quiet);
  // One look at the clipboard `kClipboardSettleSeconds` after the text was put there; `takes` so far.
  void confirmCopied(const std::string& text, const std::optional<platform::uuid::Uuid>& entry,
                     std::function<void(DictationController&)> copied,
                     std::function<void(DictationController&)> showNotCopied, int takes);
  // After a paste: the target reads the clipboard when the keys reach it, and a program that took the
  // clipboard in between had its text pasted. Looked at `kClipboardSettleSeconds` later; a text taken is put
  // back, and when it cannot be kept the entry and the field say so. `takes` so far.
  void keepPasted(const std::string& text, const std::optional<platform::uuid::Uuid>& entry);
  struct PastedMark {
    std::uint64_t puts = 0;                      // f_.clipboardPuts at the paste
    std::optional<platform::uuid::Uuid> latest;  // the newest entry at the paste
  };
  void confirmPasted(const std::string& text, const std::optional<platform::uuid::Uuid>& entry, const PastedMark& mark,
                     int takes);
  // `show` replaces the note that says so (a running recording keeps its field).
  void notCopied(const std::optional<platform::uuid::Uuid>& entry,
                 const std::function<void(DictationController&)>& show);
  // Return 0.4 s from now; after pasteNow a pause meanwhile suppresses it, and it is logged.
  void returnLater(bool afterPasteNow);
  [[nodiscard]] StatusMenuState statusMenuState() const;
  // Opens the main window on one of its areas ("mainTab").
  void openArea(int tab);
  // A recording asked for while the model does not load: the model refuses it and the field says why.
  void refuseRecording();
  void deliverHeldAlone();
  void deliveredInto(const std::string& text, const std::shared_ptr<const DictationTarget>& dest,
                     const std::optional<platform::uuid::Uuid>& entry, bool quiet, bool enter,
                     const std::shared_ptr<const DictationTarget>& back);
  void notDeliveredInto(const std::string& text, const DictationTarget& dest,
                        const std::optional<platform::uuid::Uuid>& entry);
  // One link of the away watch's chain of front checks, over the pending targets of its tick.
  void checkAway(std::vector<std::shared_ptr<const DictationTarget>> pending, std::size_t i);

  DictationControllerPorts ports_;
  DictationControllerFields f_;
  std::shared_ptr<Alive> alive_;
  Subscription showFieldObservation_;
  Subscription keysObservation_;  // the keys the field names
  Scheduler::TaskId claudeWarmUp_ = 0;
};

}  // namespace quindle::app
