// Stand-ins for what the dictation controller drives — a scripted dictation model whose every phase
// assignment calls back at once, a field, a tray icon and a main window that record what they were asked —
// and a fixture that launches a controller over them on a virtual clock, in German.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/controller/DictationController.h"
#include "app/files/FileJobModel.h"
#include "app/model/Settings.h"
#include "app/targets/DictationTarget.h"
#include "app/theme/Theme.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/support/TempFolder.h"

namespace quindle::app::fakes {

using Kind = AppStatePhase::Kind;
using Uuid = platform::uuid::Uuid;

class Model final : public DictationModel {
 public:
  [[nodiscard]] const Phase& phase() const override { return phase_; }
  [[nodiscard]] bool modelReady() const override { return ready; }
  [[nodiscard]] double lastRecordingSeconds() const override { return recorded; }
  [[nodiscard]] int queuedCount() const override { return queued; }
  [[nodiscard]] std::optional<Uuid> lastEntryID() const override { return entry; }
  [[nodiscard]] double elapsed() const override { return elapsedNow; }
  [[nodiscard]] std::optional<std::string> lastResult() const override { return lastText; }
  [[nodiscard]] bool hasLastSamples() const override { return samplesKept; }
  [[nodiscard]] std::optional<std::string> storageProblem() const override { return diskProblem; }
  // The last status written for the entry, as the history keeps it.
  [[nodiscard]] std::optional<std::string> entryStatus(const Uuid& id) const override {
    std::optional<std::string> last;
    for (const auto& [written, status] : statuses) {
      if (written == id) last = status;
    }
    return last;
  }

  // Stores the phase (a result's text as the last result) and calls back, as the application's model
  // does, also for an unchanged phase.
  void setPhase(Phase phase) {
    phase_ = std::move(phase);
    if (phase_.kind == Kind::result) lastText = phase_.text;
    if (onPhaseChange) onPhaseChange(phase_);
  }

  void bootstrap() override { calls.push_back("bootstrap"); }
  void startRecording() override {
    calls.push_back("startRecording");
    if (phase_.kind == Kind::downloadingModel || phase_.kind == Kind::recording || phase_.kind == Kind::transcribing)
      return;
    setPhase(startFailure ? Phase::error(*startFailure) : Phase::recording());
  }
  void stopAndTranscribe() override {
    calls.push_back("stopAndTranscribe");
    if (phase_.kind == Kind::recording) setPhase(Phase::transcribing());
  }
  void recordNextWhileConverting() override {
    calls.push_back("recordNextWhileConverting");
    if (phase_.kind != Kind::transcribing) return;
    ++queued;
    setPhase(Phase::recording());
  }
  void cancelRecording(bool keepInHistory) override {
    calls.push_back(keepInHistory ? "cancelRecording(keep)" : "cancelRecording(drop)");
    if (phase_.kind == Kind::recording) setPhase(Phase::idle());
  }
  void cancelTranscription() override {
    calls.push_back("cancelTranscription");
    if (phase_.kind == Kind::transcribing) setPhase(Phase::idle());
  }
  // Joins as the application's model does, so that the paste that follows carries both texts.
  void prependToLastResult(const std::string& held) override {
    calls.push_back("prepend " + held);
    if (lastText) lastText = held + "\n\n" + *lastText;
  }
  void copyResult() override { calls.push_back("copyResult"); }
  void retryLastTranscription() override { calls.push_back("retryLastTranscription"); }
  void reset() override { calls.push_back("reset"); }
  void setStatus(const std::optional<Uuid>& id, const std::string& status) override {
    statuses.emplace_back(id, status);
  }
  void setLanguages(const std::vector<std::string>& spoken, const std::string& main) override {
    languages.emplace_back(spoken, main);
  }

  [[nodiscard]] bool called(std::string_view call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  bool ready = true;
  double recorded = 3.0;
  int queued = 0;
  std::optional<Uuid> entry = Uuid::random();
  std::optional<std::string> startFailure;
  double elapsedNow = 0;
  std::optional<std::string> lastText;
  bool samplesKept = false;
  std::optional<std::string> diskProblem;
  std::vector<std::string> calls;
  std::vector<std::pair<std::optional<Uuid>, std::string>> statuses;
  std::vector<std::pair<std::vector<std::string>, std::string>> languages;

 private:
  Phase phase_;
};

class Field final : public FieldPort {
 public:
  void show(FieldShow args) override {
    shows.push_back(withWarning(std::move(args)));
    up = true;
  }
  void hide() override {
    ++hides;
    up = false;
    tipUp = false;
  }
  void showTip(std::string text) override {
    tips.push_back(std::move(text));
    tipUp = true;
  }
  [[nodiscard]] bool tipVisible() const override { return tipUp; }
  void hideTip() override {
    ++tipHides;
    tipUp = false;
  }
  [[nodiscard]] bool fieldShown() const override { return up; }
  [[nodiscard]] std::optional<Rect> frame() const override {
    return up ? std::optional<Rect>(Rect{{100, 700}, {380, 120}}) : std::nullopt;
  }
  void setLayout(const std::string& layout) override { layouts.push_back(layout); }
  void redraw() override { ++redraws; }
  void setOnSwitchChange(std::function<void()> callback) override { onSwitchChange = std::move(callback); }
  void setOnOpenApp(std::function<void()> callback) override { onOpenApp = std::move(callback); }

  [[nodiscard]] const FieldShow& last() const { return shows.back(); }
  // Everything the field was asked since the last forget().
  [[nodiscard]] std::size_t calls() const { return shows.size() + hides + tips.size() + tipHides; }
  void forget() {
    shows.clear();
    tips.clear();
    hides = 0;
    tipHides = 0;
  }

  std::vector<FieldShow> shows;
  std::vector<std::string> tips;
  int hides = 0;
  int tipHides = 0;
  std::vector<std::string> layouts;
  int redraws = 0;
  bool up = false;
  bool tipUp = false;
  std::function<void()> onSwitchChange;
  std::function<void()> onOpenApp;
};

// Records what it drew ("mic" or the pill's label) into the fixture's list, and every menu popped up.
class Tray final : public StatusItem {
 public:
  explicit Tray(std::vector<std::string>& renders) : renders_(renders) {}
  void showMicrophone() override {
    renders_.emplace_back("mic");
    image_ = true;
  }
  void showPill(const std::string& label) override {
    renders_.push_back(label);
    image_ = true;
  }
  [[nodiscard]] bool hasImage() const override { return image_; }
  void popUpMenu(const StatusMenu& menu) override { menus.push_back(menu); }

  std::vector<StatusMenu> menus;

 private:
  std::vector<std::string>& renders_;
  bool image_ = false;
};

class Window final : public MainWindowPort {
 public:
  explicit Window(int& shows, bool& inUse) : shows_(shows), inUse_(inUse) {}
  void show() override { ++shows_; }
  [[nodiscard]] bool inUse() const override { return inUse_; }

 private:
  int& shows_;
  bool& inUse_;
};

// The desktop's side of delivery: records every paste, Return, clipboard text, focus read, capture, front
// check, bringing to the front, return and target list; captures, front checks, bringing to the front and
// the target list wait until the test answers them, as real ones answer later.
class Desk {
 public:
  DeliveryPorts ports() {
    DeliveryPorts ports{
        .frontApplication = [this]() -> std::optional<DeliveryPorts::FrontApp> {
          if (!frontWindow) return std::nullopt;
          return DeliveryPorts::FrontApp{front, frontName, frontPid, frontClass};
        },
        .focusedTarget =
            [this] {
              ++focusReads;
              if (focusAnswers.empty()) return focus;
              AutoPaste::Target next = focusAnswers.front();
              focusAnswers.erase(focusAnswers.begin());
              return next;
            },
        .wakeAccessibility = [this] { ++wakes; },
        .paste =
            [this](const std::string& text) {
              clipboard = text;
              if (!pasteWorks) return false;
              pasted.push_back(text);
              return true;
            },
        .pressReturn = [this] { ++returns; },
        .setPasteboard = [this](const std::string& text) { clipboard = text; },
        .focusTextField =
            [this](int pid) {
              focusedFields.push_back(pid);
              return true;
            },
        .checkFrontmost = [this](
                              const DictationTarget& target,
                              std::function<void(bool)> done) { checks.emplace_back(target.label(), std::move(done)); },
        .capture =
            [this](std::function<void(std::optional<DictationTarget>)> done) { captures.push_back(std::move(done)); },
        .bringToFront = [this](
                            const DictationTarget& target,
                            std::function<void(bool)> done) { raises.emplace_back(target.label(), std::move(done)); },
        .returnTo = [this](const DictationTarget& target) { returnedTo.push_back(target.label()); },
        .sessionTarget = [this](const std::string& id) -> std::optional<DictationTarget> {
          if (id != sessionID) return std::nullopt;
          DictationTarget t;
          t.pid = 77;
          t.appName = "Claude";
          t.session = ClaudeSessions::Session{id, "Fester Chat", 0, 0};
          return t;
        },
        .pickerVisible = [this] { return pickerShown; },
        .openTargetList =
            [this](std::string header, std::optional<Rect> near, std::shared_ptr<const DictationTarget> current,
                   std::function<void(std::shared_ptr<const DictationTarget>)> pick, std::function<void()> cancel) {
              pickerShown = true;
              pickers.push_back(
                  {std::move(header), near, current ? current->label() : "", std::move(pick), std::move(cancel)});
            },
    };
    if (keysDown) ports.keysHeld = [this] { return *keysDown; };
    if (reachable) ports.canPasteInto = reachable;
    ports.pasteUnavailable = pasteUnavailable;
    if (takesClipboardUp) {
      ports.whenClipboardTaken = [this](std::function<void()> then) { takings.push_back(std::move(then)); };
    }
    if (clipboardAskable) {
      ports.paste = [this](const std::string& text) {
        put(text);
        if (!pasteWorks || clipboard != text) return false;
        pasted.push_back(text);
        if (thiefAfterPaste) {
          // Between the keys and the target's read: the target pastes the other program's text.
          thiefAfterPaste = false;
          clipboard = "fremd";
        }
        return true;
      };
      ports.setPasteboard = [this](const std::string& text) { put(text); };
      ports.clipboardHolds = [this](const std::string& text) { return clipboard == text; };
    }
    return ports;
  }

  // Puts a text on the askable clipboard; a thief with takes left takes it back at once.
  void put(const std::string& text) {
    ++puts;
    clipboard = text;
    if (thiefTakes > 0) {
      --thiefTakes;
      clipboard = "fremd";
    }
  }

  // Answers the oldest open front check.
  void answer(bool inFront) {
    ASSERT_FALSE(checks.empty());
    auto done = std::move(checks.front().second);
    checks.erase(checks.begin());
    done(inFront);
  }

  // Answers the oldest open bringing to the front.
  void reached(bool there) {
    ASSERT_FALSE(raises.empty());
    auto done = std::move(raises.front().second);
    raises.erase(raises.begin());
    done(there);
  }

  // Picks in the target list opened last (nullptr: the cursor row), or closes it without a choice.
  void pick(const std::shared_ptr<const DictationTarget>& choice) {
    ASSERT_FALSE(pickers.empty());
    pickerShown = false;
    auto done = pickers.back().pick;
    done(choice);
  }
  void closePicker() {
    ASSERT_FALSE(pickers.empty());
    pickerShown = false;
    auto done = pickers.back().cancel;
    done();
  }

  // Answers the newest open capture: the place a delivery returns to, taken after the recording's own.
  void capturedLatest(std::optional<DictationTarget> target) {
    ASSERT_FALSE(captures.empty());
    auto done = std::move(captures.back());
    captures.pop_back();
    done(std::move(target));
  }

  // Answers the oldest open capture.
  void captured(std::optional<DictationTarget> target) {
    ASSERT_FALSE(captures.empty());
    auto done = std::move(captures.front());
    captures.erase(captures.begin());
    done(std::move(target));
  }

  struct Picker {
    std::string header;
    std::optional<Rect> near;
    std::string current;  // the label of the target marked; empty: the cursor
    std::function<void(std::shared_ptr<const DictationTarget>)> pick;
    std::function<void()> cancel;
  };

  bool frontWindow = true;                                  // false: no window is active
  std::optional<std::string> front = "org.example.editor";  // the front application's id
  std::optional<std::string> frontName = "Editor";
  int frontPid = 4242;
  std::vector<std::string> frontClass;  // WM_CLASS instance and class
  AutoPaste::Target focus = AutoPaste::Target::textField("AXTextField");
  std::vector<AutoPaste::Target> focusAnswers;  // answered first, one per read, before `focus`
  int focusReads = 0;
  int wakes = 0;
  bool pasteWorks = true;          // false: the text does not read back, nothing is sent
  std::vector<int> focusedFields;  // the pids whose input field was focused
  std::string clipboard;
  // Whether the controller may ask what the clipboard holds (set before launch); then every put counts in
  // `puts` and another program takes the clipboard after each of the next `thiefTakes` puts.
  bool clipboardAskable = false;
  int thiefTakes = 0;
  bool thiefAfterPaste = false;  // another program takes the clipboard once, right after the next paste's keys
  int puts = 0;
  // Whether a key is down on the keyboard (set before launch); nullopt: the desktop cannot tell.
  std::optional<bool> keysDown;
  std::function<bool(const DictationTarget&)> reachable;  // canPasteInto; empty: every place
  std::string pasteUnavailable;                           // why no paste keys reach a window; empty: they do
  // Whether the desktop takes a new clipboard up before a paste (set before launch); each wait for it is
  // in `takings` until the test runs it.
  bool takesClipboardUp = false;
  std::vector<std::function<void()>> takings;
  std::vector<std::string> pasted;  // the text of each paste sent
  int returns = 0;
  std::vector<std::pair<std::string, std::function<void(bool)>>> checks;
  std::vector<std::function<void(std::optional<DictationTarget>)>> captures;
  std::vector<std::string> returnedTo;
  std::vector<std::pair<std::string, std::function<void(bool)>>> raises;  // bringing to the front, by label
  std::string sessionID = "fest-1";                                       // the one Claude session sessionTarget finds
  std::vector<Picker> pickers;
  bool pickerShown = false;
};

// The colour words a tint resolves to, for comparing tints.
inline std::pair<std::uint32_t, std::uint32_t> words(const DynamicColor& color) {
  return {color.word(Appearance::light), color.word(Appearance::dark)};
}

class Controller : public ::testing::Test {
 public:
  Controller() : defaults(folder / "defaults.json"), settings(defaults) {}

  // The ports, each recording what it was asked; `hotKeys` registered hot keys.
  DictationControllerPorts ports(int hotKeys = 3, bool tray = true) {
    return DictationControllerPorts{
        .scheduler = scheduler,
        .settings = settings,
        .defaults = defaults,
        .notifications = bus,
        .field = realField != nullptr ? *realField : static_cast<FieldPort&>(field),
        .log = [this](std::string_view line) { logs.emplace_back(line); },
        .accessibilityTrusted = [this] { return trusted; },
        .waitRate = [this] { return rate; },
        .version = version,
        .build = build,
        .askOnboarding =
            [this](const OnboardingQuestion& question) {
              questions.push_back(question);
              storedWhenAsked = defaults.string("axOnboardingBuild");
              return answer;
            },
        .setLightAppearance = [this](bool light) { lightAppearance = light; },
        .makeModel =
            [this] {
              auto m = std::make_unique<Model>();
              model = m.get();
              return m;
            },
        .makeFileJob = [this]() -> std::unique_ptr<FileJobModel> {
          fileJobMadeWithModel = model != nullptr;
          return nullptr;
        },
        .makeMainWindow = [this] { return std::make_unique<Window>(windowShows, windowInUse); },
        .makeStatusItem = [this, tray]() -> std::unique_ptr<StatusItem> {
          if (!tray) return nullptr;
          auto item = std::make_unique<Tray>(renders);
          this->tray = item.get();
          return item;
        },
        .makeHotKey =
            [this, hotKeys](std::function<void()> action) {
              // No display: nothing is grabbed; the keys another client left free are entered by hand.
              auto keys = std::make_unique<GlobalHotKey>(scheduler, "", std::move(action));
              for (int i = 0; i < hotKeys; ++i) keys->hotKeyRefs.push_back(GlobalHotKey::hotKeys[i]);
              return keys;
            },
        .makePushToTalk = [this] { return std::make_unique<PushToTalk>(scheduler, settings, ""); },
        .x11Missing = x11Missing,
        .x11Display = x11Display,
        .desktopMissing = desktopMissing,
        .desktopMissingShown = desktopMissingShown,
        .readClaudeSessions = [this] { ++claudeReads; },
        .delivery = desk.ports(),
    };
  }

  DictationController& launch(int hotKeys = 3, bool tray = true) {
    this->tray = nullptr;
    delegate = std::make_unique<DictationController>(ports(hotKeys, tray));
    delegate->applicationDidFinishLaunching();
    logs.clear();
    field.forget();
    return *delegate;
  }

  DictationControllerFields& f() { return delegate->fields(); }

  [[nodiscard]] bool logged(std::string_view line) const {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  [[nodiscard]] std::size_t position(std::string_view line) const {
    return static_cast<std::size_t>(std::find(logs.begin(), logs.end(), line) - logs.begin());
  }

  // A paste waiting for the end of its countdown, as delivery schedules it.
  void textWaitsForPaste(double secondsLeft = 2.0) {
    f().countdownEnd = scheduler.now() + seconds(secondsLeft);
    f().pendingPaste = scheduler.after(seconds(secondsLeft), [] {});
  }

  testing::TempFolder folder{"controller_test"};
  platform::defaults::SettingsStore defaults;
  Settings settings;
  VirtualScheduler scheduler;
  NotificationBus bus;
  Field field;
  FieldPort* realField = nullptr;  // when set, the controller draws there instead of on `field`
  Desk desk;
  std::vector<std::string> logs;
  std::vector<std::string> renders;  // "mic" or the pill's label, in order
  Tray* tray = nullptr;
  int windowShows = 0;
  std::optional<bool> fileJobMadeWithModel;  // whether the model was there when the file jobs were made
  int claudeReads = 0;
  bool windowInUse = false;
  bool trusted = true;
  bool x11Missing = false;
  bool x11Display = true;
  std::vector<std::string> desktopMissing;       // in the log's words
  std::vector<std::string> desktopMissingShown;  // in the interface language
  double rate = 0.16;
  std::optional<std::string> version = "0.1.0";
  std::optional<std::string> build = "7";
  std::vector<OnboardingQuestion> questions;
  std::optional<std::string> storedWhenAsked;  // "axOnboardingBuild" while the question was up
  bool answer = false;                         // true: the first button
  std::optional<bool> lightAppearance;
  Model* model = nullptr;
  std::unique_ptr<DictationController> delegate;
};

}  // namespace quindle::app::fakes
