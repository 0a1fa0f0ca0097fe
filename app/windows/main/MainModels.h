// app/windows/main/: the main window, its root view (header, area bar, target row) and the switch between
// its areas. Uses the models, theme/ and the other window folders.
//
// What the main window and its areas work with: the models and the few outside services they call.
// Everything is owned elsewhere and outlives the window. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/targets/claude/ClaudeSessions.h"

namespace quindle::platform::defaults {
class SettingsStore;
}

namespace quindle::app {

class AppState;
class FileJobModel;
class Settings;
class Tour;
class NotificationBus;
struct SettingsServices;

struct MainModels {
  AppState& state;
  FileJobModel* job = nullptr;  // none in tests of the dictation area alone
  Settings& settings;
  platform::defaults::SettingsStore& defaults;
  NotificationBus& notifications;
  std::function<void(std::string_view)> log;
  // Hands a file to the desktop, which opens it in the user's application for its type.
  std::function<void(const std::filesystem::path&)> openFile;
  // The Claude desktop app is installed, and its sessions newest first.
  std::function<bool()> claudeInstalled;
  std::function<std::vector<ClaudeSessions::Session>()> claudeSessions;
  // What the settings area works with; without them the area shows its placeholder.
  const SettingsServices* settingsServices = nullptr;
  // The guided tour over the header; without one the window shows none.
  Tour* tour = nullptr;
  // The desktop functions missing here, each with its fix in the interface language; the dictation area
  // lists them. Null or empty: none.
  const std::vector<std::string>* desktopMissing = nullptr;
};

}  // namespace quindle::app
