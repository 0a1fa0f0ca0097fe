// The fixture application (tests/desktop/app) running on the test desktop, with what it has reported
// so far. Lines are collected on a thread of their own; every wait has a time limit.
#pragma once

#include "platform/foundation/process/ChildProcess.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/TestDesktop.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quindle::testsupport {

class FixtureProcess {
 public:
  struct Options {
    Options(std::string title, std::string windowClass)
        : title(std::move(title)), windowClass(std::move(windowClass)) {}
    std::string title = "Fixture";
    std::string windowClass = "quindle-fixture";
    std::optional<std::string> dialog;  // title of a modal dialog shown over the window
    std::string focus = "line";         // the widget with the focus: "line", "button" or "area"
    // Seconds after which the application ends itself; 0: when this object ends it, or this process ends.
    double quitAfter = 0;
    // Puts this text on CLIPBOARD and takes CLIPBOARD back whenever another client takes it.
    std::optional<std::string> keepClipboard;
    // Files the label at the window's top drags (as file:// URLs, in this order); none: no such label.
    std::vector<std::string> dragFiles;
    // On the sway desktop: a native Wayland client (Qt's Wayland platform; its app id is `windowClass`)
    // instead of an X11 window under XWayland.
    bool wayland = false;
  };

  // Starts the application and waits until it reports "ready" and its window is mapped.
  // Throws std::runtime_error naming what did not happen.
  static std::unique_ptr<FixtureProcess> start(const TestDesktop& desktop, const Options& options);
  ~FixtureProcess();
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  [[nodiscard]] int pid() const { return child_.pid(); }
  // The X window id of the main window (as xdotool prints it, decimal); for a Wayland client, sway's
  // container id.
  [[nodiscard]] const std::string& window() const { return window_; }
  // Makes the main window the active one and waits until the window manager (or sway) says so, asking
  // again while it does not.
  [[nodiscard]] Awaited activate();

  [[nodiscard]] std::vector<std::string> lines() const;
  // Waits until some reported line satisfies `accept`. The default deadline is for what must come (a passing
  // test returns when it does); a test that makes sure something does not come gives its own.
  bool waitFor(const std::function<bool(const std::string&)>& accept,
               std::chrono::milliseconds timeout = kEffectDeadline);
  bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = kEffectDeadline);
  // The text the field ("line" or "area") reported last, or nullopt when it never changed.
  [[nodiscard]] std::optional<std::string> text(const std::string& field) const;
  // Waits until the field's last reported text is `want`.
  bool waitForText(const std::string& field, const std::string& want,
                   std::chrono::milliseconds timeout = kEffectDeadline);
  // True once the application has ended.
  [[nodiscard]] bool ended();

 private:
  FixtureProcess(const TestDesktop& desktop, platform::process::ChildProcess child);
  void readLines();
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  bool findWaylandWindow(const Options& options, std::chrono::milliseconds timeout);

  TestDesktop desktop_;
  bool wayland_ = false;
  platform::process::ChildProcess child_;
  std::string window_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
  std::thread reader_;
};

}  // namespace quindle::testsupport
