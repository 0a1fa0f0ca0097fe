// The application's one ordinary window: the window manager's frame titled "Quindle", the main menu, and
// the root view (MainView), 640 wide and as high as its content, not resizable. Made on the first show()
// and kept for the whole process; closing only hides it. A colour-palette change builds the whole root
// view anew. Main thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/Subscription.h"
#include "app/controller/MainWindowPort.h"
#include "app/windows/MainMenu.h"
#include "app/windows/main/MainModels.h"
#include "app/windows/main/MainView.h"
#include "app/windows/tour/TourPresenter.h"

namespace quindle::app {

class MainWindow final : public MainWindowPort {
 public:
  // `controllerAction` runs the menu items meant for the dictation controller.
  MainWindow(MainModels models, std::function<void(MainMenuItem::Action)> controllerAction);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window on first use, shows the area stored under "mainTab", raises and activates it;
  // logs "main window shown".
  void show() override;
  [[nodiscard]] bool inUse() const override;

  // The window self-test: a new window off every screen, never activated; prints its progress on
  // standard output, running the main loop for a second after making it and after each step.
  void windowTest(const std::vector<std::function<void()>>& steps);
  // The self-test's text of a size: "(640.0, 412.0)".
  [[nodiscard]] static std::string sizeText(double width, double height);

  [[nodiscard]] QMainWindow* window() const { return window_.get(); }
  [[nodiscard]] MainView* view() const { return view_; }
  [[nodiscard]] TourPresenter* tour() const { return tour_.get(); }

 private:
  [[nodiscard]] std::unique_ptr<QMainWindow> makeWindow();
  void buildMenu(QMainWindow& window);
  void rebuildView();

  MainModels models_;
  std::function<void(MainMenuItem::Action)> controllerAction_;
  std::unique_ptr<QMainWindow> window_;
  QPointer<MainView> view_;
  Subscription themeWatch_;
  // After the window: its bubble goes before the window that parents it.
  std::unique_ptr<TourPresenter> tour_;
};

}  // namespace quindle::app
