// The tray icon on Qt (QSystemTrayIcon: StatusNotifierItem, or XEmbed under a plain tray such as trayer).
// A left click reports a click, a right click or a left click with Ctrl held asks for the menu, a double
// click is ignored; each menu is a fresh QMenu popped below the icon and thrown away once closed; its quit
// entry ends the application here. The menu takes its colours from whoever made the icon, as the windows
// take theirs (the desktop's scheme and the colour theme, kept up to date while it is open). Tray icons are square and
// untinted, so the resting microphone is drawn in the palette's accent and the recording pill becomes a red square with
// the time. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/tray/StatusItem.h"

class QSystemTrayIcon;
class QWidget;

namespace quindle::app {

class QtStatusItem final : public StatusItem {
 public:
  // Gives a freshly made menu, before it shows, the appearance and the palette it is drawn in.
  using MenuDresser = std::function<void(QWidget& menu)>;

  // nullptr when the desktop has no tray to show an icon in.
  [[nodiscard]] static std::unique_ptr<QtStatusItem> make(MenuDresser dressMenu);
  ~QtStatusItem() override;

  void showMicrophone() override;
  void showPill(const std::string& label) override;
  [[nodiscard]] bool hasImage() const override { return hasImage_; }
  void popUpMenu(const StatusMenu& menu) override;

 private:
  explicit QtStatusItem(MenuDresser dressMenu);
  std::unique_ptr<QSystemTrayIcon> tray_;
  MenuDresser dressMenu_;
  bool hasImage_ = false;
};

}  // namespace quindle::app
