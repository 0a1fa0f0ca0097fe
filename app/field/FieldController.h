// app/field/: the floating field — its controller, self-tests and picture; the field as data in
// field/, on Qt in qt/. Uses base/, theme/ and model/.
//
// The controller of the floating field: the small floating field that shows each dictation's state. The
// dictation controller owns one for the life of the process and calls show() at every state change with
// ready-made texts and a band of closures; the field holds no dictation logic. FieldController owns the field and tip
// panels, the automatic hide, the fades, the shape and the panel size per shape, and places the panel:
// docked to an anchor, at a saved corner, or at the top centre; a drag moves it and docks it at its end.
//
// It works through seams: the panels (made on first use), the main-loop scheduler, the settings, the raw
// settings file for "hudTopLeft", the screens, the pointer and the log. Every closure it hands out holds it
// weakly and does nothing once it is gone. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/Scheduler.h"
#include "app/field/data/FieldBand.h"
#include "app/field/data/FieldContent.h"
#include "app/field/data/FieldDescription.h"
#include "app/field/data/FieldPanel.h"
#include "app/field/data/FieldPlacement.h"

namespace quindle::platform::defaults {
class SettingsStore;
}

namespace quindle::app {

class Settings;

// What the controller needs from the world around it.
struct FieldControllerSeams {
  Scheduler& scheduler;
  Settings& settings;
  platform::defaults::SettingsStore& defaults;  // read and remove "hudTopLeft", which nothing writes
  std::function<std::unique_ptr<FieldPanel>(FieldPanel::Kind)> makePanel;
  std::function<std::vector<FieldScreen>()> screens;  // the main screen first
  std::function<Point()> pointer;                     // in screen coordinates
  std::function<void(std::string_view)> log;          // the application log
};

// The arguments of one show().
struct FieldShow {
  std::string icon;
  DynamicColor tint = DynamicColor::fixed(0, 0);
  std::string title;
  std::optional<std::string> subtitle;
  // A subtitle worked out at every drawing, in place of `subtitle`: one that names the keys that work, which
  // change while the field is up (a redraw shows the keys of the moment, not those of the show).
  std::function<std::string()> subtitleNow;
  std::optional<double> autoHideAfter;  // seconds; absent: the field stays
  bool big = false;
  std::optional<Scheduler::TimePoint> countdownEnd;
  std::optional<FieldBand> band;
  std::function<void()> onTap;
  std::optional<std::string> action;
};

class FieldController {
 public:
  explicit FieldController(FieldControllerSeams seams);
  ~FieldController();
  FieldController(const FieldController&) = delete;
  FieldController& operator=(const FieldController&) = delete;

  // Shows or updates the field.
  void show(FieldShow args);
  // Hides the tip at once and fades the field out.
  void hide();
  // Shows the tip bubble under the wide field, when there is room below it.
  void showTip(std::string text);
  // Chooses a shape ("wide", "square", "tall") and leaves the narrow bar; redraws the last show.
  void setLayout(const std::string& layout);
  // Shows the last content again, in the shape the preferences now ask for.
  void redraw();
  // The field's frame while it is visible with an alpha above 0.5.
  [[nodiscard]] std::optional<Rect> frame() const;
  // The field is up: shown, or fading in from its show (not fading out, not hidden). What the field
  // shows is drawn anew while it is up, or a change that comes during its fade-in is lost.
  [[nodiscard]] bool up() const;

  // Forgets the anchor and the saved corner; the field moves at the next show.
  static void resetPosition(Settings& settings, platform::defaults::SettingsStore& defaults);
  // The shape the preferences choose.
  [[nodiscard]] static FieldMode currentMode(const Settings& settings);
  // The two preferences the field reads, for describeField().
  [[nodiscard]] static FieldPrefs fieldPrefs(const Settings& settings);

  // Set by the owner once: called after the paste or Enter switch was flipped, and to open the main window.
  std::function<void()> onSwitchChange;
  std::function<void()> onOpenApp;
  // Set by the owner once: called when the field comes up or goes down (up() changes), so that a control
  // elsewhere can say whether a click shows or hides it.
  std::function<void(bool up)> onUpChange;

  // For the self-test and the Qt layer.
  [[nodiscard]] FieldPanel* panel() const { return panel_.get(); }
  [[nodiscard]] FieldPanel* tipPanel() const { return tipPanel_.get(); }
  // The drag steps of the field view: false on each movement, true at the end.
  void dragged(bool ended);
  // The drag's start, cleared between drags.
  std::optional<Point> dragMouseStart;
  std::optional<Point> dragOriginStart;

 private:
  // Held weakly by every closure handed out; reset when the controller goes.
  struct Alive {
    FieldController* controller;
  };

  void scheduleHide(std::optional<double> delay);
  // Calls onUpChange when up() is no longer what it last told.
  void tellUp();
  void position();
  void snapToNearestAnchor();
  void minimize();
  void expand();
  void stopCountdown();
  [[nodiscard]] std::optional<FieldScreen> screenOf(const FieldPanel& panel) const;
  [[nodiscard]] FieldBand wrapped(const FieldBand& band);
  // An action that calls `f` on the controller while it exists.
  [[nodiscard]] std::function<void()> weakly(void (FieldController::*f)());

  FieldControllerSeams seams_;
  std::shared_ptr<Alive> alive_;
  std::unique_ptr<FieldPanel> panel_;
  std::unique_ptr<FieldPanel> tipPanel_;
  Scheduler::TaskId hideWork_ = 0;
  std::optional<double> hideAfter_;
  Scheduler::TaskId countdownTick_ = 0;
  std::optional<FieldShow> lastShow_;  // what redraw repeats
  std::uint64_t shows_ = 0;            // counts shows, so a fade-out that ends after a new show leaves it up
  bool fadingOut_ = false;
  bool toldUp_ = false;
};

}  // namespace quindle::app
