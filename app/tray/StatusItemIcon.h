// Draws the tray icon's button: the microphone while idle, the pill with the running time while recording.
// The recorder's meter calls render() up to 30 times a second; a new pill is asked for only when the time
// label changes, and nothing at all for repeated idle calls. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace quindle::app {

class StatusItem;

class StatusItemIcon {
 public:
  // The button it draws into; nullptr (the default) draws nothing. Not owned.
  StatusItem* button = nullptr;
  // The time label of the pill drawn last; nullopt while idle.
  std::optional<std::string> lastLabel;
  // The button shows the recording pill.
  bool wasRecording = false;

  void render(bool recording, double elapsed);

  // The seconds, truncated, as "m:ss" ("0:07", "1:05", "12:00").
  [[nodiscard]] static std::string format(double seconds);
};

}  // namespace quindle::app
