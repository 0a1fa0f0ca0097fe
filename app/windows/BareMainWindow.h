// app/windows/: the main window and its areas, the settings window and the tour. Uses the models, theme/
// and the controller's ports.
//
// The main window until its areas exist: a plain window with the main menu and a line naming what is not
// built yet. Made on the first show(). Qt; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/windows/MainMenu.h"
#include "app/controller/MainWindowPort.h"

class QMainWindow;

namespace quindle::app {

class BareMainWindow final : public MainWindowPort {
 public:
  // `controllerAction` runs the menu items meant for the dictation controller.
  BareMainWindow(std::function<void(MainMenuItem::Action)> controllerAction, std::function<void(std::string_view)> log);
  ~BareMainWindow() override;

  void show() override;
  [[nodiscard]] bool inUse() const override;

  [[nodiscard]] QMainWindow* window() const { return window_.get(); }

 private:
  void build();

  std::function<void(MainMenuItem::Action)> controllerAction_;
  std::function<void(std::string_view)> log_;
  std::unique_ptr<QMainWindow> window_;
};

}  // namespace quindle::app
