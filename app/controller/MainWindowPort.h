// The main window as the dictation controller sees it: showing it, and whether the user is working in
// it, in which case no field is drawn and no text is pasted. Main thread only.
#pragma once

namespace quindle::app {

class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;
  // Makes the window on first use, raises and activates it; logs "main window shown".
  virtual void show() = 0;
  // One of the application's windows is active (the field never is) and the main window is shown, not
  // minimised.
  [[nodiscard]] virtual bool inUse() const = 0;

 protected:
  MainWindowPort() = default;
  MainWindowPort(const MainWindowPort&) = default;
  MainWindowPort& operator=(const MainWindowPort&) = default;
};

}  // namespace quindle::app
