// The settings window: one window for the life of the process, made on the first show and only hidden
// when closed, titled "Quindle – Einstellungen", fixed to its view's size, centred once when it is made.
// Every show puts a new SettingsView into it, opened on the requested tab. Main thread only.
#pragma once

#include <QWidget>

#include <memory>
#include <ostream>

#include "app/windows/settings/SettingsServices.h"

namespace quindle::app {

class SettingsView;

class SettingsWindow {
 public:
  enum class Tab { general = 0, history = 1, about = 2 };

  explicit SettingsWindow(SettingsServices services);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Makes the window on first use, replaces its view by a new one on `tab`, raises and activates it and
  // logs "settings window shown (tab N)".
  void show(Tab tab);
  // For each tab in turn: a fresh window off every screen, the main loop run for `settle` so it lays
  // itself out, one line "[windowtest] settings tab N ok, frame (W, H)" on `out`, the window closed.
  // The window of show() is neither used nor changed.
  void windowTest(std::ostream& out, int settleMs = 1000);

  [[nodiscard]] QWidget* window() const { return window_.get(); }
  [[nodiscard]] SettingsView* view() const { return view_; }
  [[nodiscard]] const SettingsServices& services() const { return services_; }

 private:
  SettingsServices services_;
  std::unique_ptr<QWidget> window_;
  SettingsView* view_ = nullptr;
};

}  // namespace quindle::app
