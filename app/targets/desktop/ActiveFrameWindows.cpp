#include "app/targets/desktop/ActiveFrameWindows.h"

#include <fstream>
#include <utility>

#include "app/base/Log.h"
#include "app/targets/common/TargetText.h"

namespace quindle::app {
namespace {

// The process's command name, for an application that gives itself no accessible name.
std::string commandName(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

ActiveFrameWindows::ActiveFrameWindows(ReadFrame read, WindowSource& x11, LogLine log)
    : read_(std::move(read)), x11_(x11), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

WindowId ActiveFrameWindows::idOf(const platform::desktop::atspi::ActiveFrame& frame) {
  auto known = ids_.find(frame.element);
  if (known == ids_.end()) {
    known = ids_.emplace(frame.element, next_++).first;
    if (ids_.size() > kRemembered) {
      // The oldest frame goes: the smallest id.
      const auto oldest = frames_.begin();
      std::erase_if(ids_, [&](const auto& entry) { return entry.second == oldest->first; });
      frames_.erase(oldest);
    }
  }
  frames_[known->second] = {frame.pid, TargetText::oneLine(frame.title)};
  return known->second;
}

std::optional<FrontApp> ActiveFrameWindows::frontmost() {
  std::string why;
  const auto frame = read_(why);
  if (!why.empty() && !busReported_) {
    busReported_ = true;
    log_("application in front from the accessibility bus unavailable: " + why);
  } else if (why.empty()) {
    busReported_ = false;
  }
  front_.reset();
  if (!frame || frame->pid <= 0) return x11_.frontmost();
  // An XWayland window in front is the X display's, which can bring it back.
  if (auto x11Front = x11_.frontmost(); x11Front && x11Front->pid == frame->pid) return x11Front;
  front_ = idOf(*frame);
  FrontApp app;
  app.pid = frame->pid;
  app.window = *front_;
  const std::string name = !frame->application.empty() ? frame->application : commandName(frame->pid);
  app.windowClass = {name, name};
  AppWindows::identify(app);
  return app;
}

std::optional<WindowId> ActiveFrameWindows::focusedWindow(int pid) {
  // The active frame, when it is the process's, is its focused window, and the X display need not be asked:
  // the paste's front check asks right after GNOME took up the clipboard, when XWayland answers late.
  if (front_ && frames_.at(*front_).pid == pid) return front_;
  return x11_.focusedWindow(pid);
}

std::optional<std::string> ActiveFrameWindows::title(WindowId window) {
  if (!isFrame(window)) return x11_.title(window);
  const auto it = frames_.find(window);
  if (it == frames_.end() || it->second.title.empty()) return std::nullopt;
  return it->second.title;
}

std::optional<int> ActiveFrameWindows::windowPid(WindowId window) {
  if (!isFrame(window)) return x11_.windowPid(window);
  const auto it = frames_.find(window);
  if (it == frames_.end()) return std::nullopt;
  return it->second.pid;
}

bool ActiveFrameWindows::isNormalWindow(WindowId window) {
  return isFrame(window) ? frames_.contains(window) : x11_.isNormalWindow(window);
}

bool ActiveFrameWindows::overlayWindow(WindowId window) { return !isFrame(window) && x11_.overlayWindow(window); }

bool ActiveFrameWindows::activate(WindowId window) {
  if (!isFrame(window)) return x11_.activate(window);
  if (!wayBackReported_) {
    wayBackReported_ = true;
    log_(
        "bringing a window back unavailable: without the Quindle windows extension GNOME names the application in "
        "front only; its text stays copied");
  }
  return false;
}

void ActiveFrameWindows::raise(WindowId window) {
  if (!isFrame(window)) x11_.raise(window);
}

}  // namespace quindle::app
