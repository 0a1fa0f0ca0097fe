// The application's windows as the launch makes them: the settings window with what it may change, the
// main window for the controller, and the desktop's light or dark scheme and the colour theme applied to
// every open window as they change. Main thread; lives until the controller is gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/base/Subscription.h"
#include "app/controller/MainWindowPort.h"
#include "app/delivery/DesktopPasteAccess.h"
#include "app/model/Settings.h"
#include "app/windows/settings/SettingsServices.h"
#include "app/windows/settings/SettingsWindow.h"
#include "platform/desktop/portal/ColorSchemeWatch.h"
#include "platform/foundation/defaults/SettingsStore.h"

class QApplication;

namespace quindle::app {

class DictationController;
struct DesktopProbe;
struct DisplayChoice;
struct LaunchServices;

class LaunchWindows {
 public:
  struct Context {
    QApplication& application;
    Settings& settings;
    platform::defaults::SettingsStore& defaults;
    const DisplayChoice& display;
    const DesktopProbe& probe;
    LaunchServices& services;  // the dictation state and the file jobs, made before the main window
    DictationController* const& controller;
    // What the notice counts, listed whole in the main window's dictation area.
    const std::vector<std::string>& desktopMissingShown;
  };

  explicit LaunchWindows(Context context);
  LaunchWindows(const LaunchWindows&) = delete;
  LaunchWindows& operator=(const LaunchWindows&) = delete;

  // The controller's factory.
  [[nodiscard]] std::unique_ptr<MainWindowPort> makeMainWindow();
  // The paste set-up, on the settings window's general tab.
  void showPasteSetup();

 private:
  [[nodiscard]] SettingsServices settingsServices();

  Context context_;
  DesktopPasteAccess pasteAccess_;
  // Every change the settings window and the main window's settings area make is stored at once and
  // takes effect through the settings.
  SettingsServices settingsServices_;
  SettingsWindow settingsWindow_;
  Subscription themeWatch_;
  std::unique_ptr<platform::desktop::portal::ColorSchemeWatch> schemeWatch_;
};

}  // namespace quindle::app
