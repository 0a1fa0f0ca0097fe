// The tray icon: the resting microphone, and while a recording runs the time recorded so far in its
// tooltip. Clicks and the tray menu come later. Qt (QSystemTrayIcon: StatusNotifierItem, or XEmbed under a
// plain tray); main thread only.
#pragma once

#include <memory>

#include "app/StatusItem.h"

class QSystemTrayIcon;

namespace quindle::app {

class QtStatusItem final : public StatusItem {
 public:
  // nullptr when the desktop has no tray to show an icon in.
  [[nodiscard]] static std::unique_ptr<QtStatusItem> make();
  ~QtStatusItem() override;

  void render(bool recording, double elapsed) override;

 private:
  QtStatusItem();
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool recording_ = false;
};

}  // namespace quindle::app
