// The tray icon on Qt (QSystemTrayIcon: StatusNotifierItem, or XEmbed under a plain tray such as trayer).
// A left click reports a click, a right click or a left click with Ctrl held asks for the menu, a double
// click is ignored; each menu is a fresh QMenu popped below the icon and thrown away once closed; its quit
// entry ends the application here. Tray icons are square and untinted, so the resting microphone is drawn
// in the palette's accent and the recording pill becomes a red square with the time. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/tray/StatusItem.h"

class QSystemTrayIcon;

namespace quindle::app {

class QtStatusItem final : public StatusItem {
 public:
  // nullptr when the desktop has no tray to show an icon in.
  [[nodiscard]] static std::unique_ptr<QtStatusItem> make();
  ~QtStatusItem() override;

  void showMicrophone() override;
  void showPill(const std::string& label) override;
  [[nodiscard]] bool hasImage() const override { return hasImage_; }
  void popUpMenu(const StatusMenu& menu) override;

 private:
  QtStatusItem();
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool hasImage_ = false;
};

}  // namespace quindle::app
