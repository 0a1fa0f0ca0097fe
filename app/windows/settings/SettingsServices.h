// app/windows/settings/: the settings window, its view and tabs, and the settings area of the main window.
// Uses the models (the settings), theme/, base/ and delivery/'s PasteAccess.
//
// What the settings views work with, handed down from the launch code (tests give fakes). The references
// must outlive every view made with them. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::app {

class Settings;
class NotificationBus;
class PasteAccess;

// Starts a program detached from this one; false when it could not be started.
using ProgramLauncher = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

struct SettingsServices {
  Settings& settings;
  NotificationBus& notifications;
  PasteAccess& pasteAccess;
  std::function<void(std::string_view)> log;
  // The application's version; absent or empty shows "?".
  std::optional<std::string> version;
  // Opens the main window's history area; empty when the controller is not the application's own.
  std::function<void()> openHistory;
  // The interface-language override: read and written (nullopt removes it).
  std::function<std::optional<std::string>()> appLanguage;
  std::function<void(const std::optional<std::string>&)> setAppLanguage;
  // Starts the relaunch's shell and the keyboard settings.
  ProgramLauncher launch;
  // The running program's executable, for the relaunch.
  std::string executable;
  // Ends the application through its normal termination.
  std::function<void()> quit;
  // Whether the hold key the "fn" setting stands for still has an action of the system's own.
  std::function<bool()> fnHasSystemAction;
  // The speech model's language codes, in the model's order.
  std::function<std::vector<std::string>()> modelLanguages;
  // The desktop's windows come through our GNOME Shell extension (a GNOME Wayland session): only there is
  // the way to turn it on worth reading.
  bool gnomeShellWindows = false;
};

}  // namespace quindle::app
