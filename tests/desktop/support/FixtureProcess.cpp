#include "tests/desktop/support/FixtureProcess.h"

#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/SwayTree.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <stdexcept>

#ifndef QUINDLE_FIXTURE_APP
#error "QUINDLE_FIXTURE_APP must name the fixture application"
#endif

namespace quindle::testsupport {

FixtureProcess::FixtureProcess(const TestDesktop& desktop, platform::process::ChildProcess child)
    : desktop_(desktop), child_(std::move(child)) {
  reader_ = std::thread([this] { readLines(); });
}

std::unique_ptr<FixtureProcess> FixtureProcess::start(const TestDesktop& desktop, const Options& options) {
  // The application lives as long as this process holds its standard input: a test that waits long on a busy
  // machine keeps its window (and the clipboard it keeps), and one that crashes leaves none behind.
  std::vector<std::string> args{"--title", options.title, "--class", options.windowClass, "--quit-with-stdin"};
  if (options.quitAfter > 0) {
    args.push_back("--quit-after");
    args.push_back(std::to_string(options.quitAfter));
  }
  if (options.focus != "line") {
    args.push_back("--focus");
    args.push_back(options.focus);
  }
  if (options.dialog) {
    args.push_back("--dialog");
    args.push_back(*options.dialog);
  }
  if (options.keepClipboard) {
    args.push_back("--keep-clipboard");
    args.push_back(*options.keepClipboard);
  }
  for (const std::string& file : options.dragFiles) {
    args.push_back("--drag-file");
    args.push_back(file);
  }
  platform::process::SpawnOptions spawn;
  spawn.discardStderr = false;
  spawn.environment = desktop.environment();
  if (options.wayland) {
    if (desktop.wayland.empty()) throw std::runtime_error("a Wayland fixture needs a Wayland desktop");
    // Replaced, not added: the first of two entries wins, and a test process running Qt on XWayland has its own.
    std::erase_if(*spawn.environment, [](const std::string& e) { return e.rfind("QT_QPA_PLATFORM=", 0) == 0; });
    spawn.environment->push_back("QT_QPA_PLATFORM=wayland");
    // Qt's Wayland platform keeps some of libwayland's allocations to the end; not the tests' business.
    spawn.environment->push_back("ASAN_OPTIONS=detect_leaks=0");
  } else if (!desktop.wayland.empty()) {
    // An X11 window on a Wayland desktop: Qt would take WAYLAND_DISPLAY and make a native window instead.
    std::erase_if(*spawn.environment, [](const std::string& e) { return e.rfind("QT_QPA_PLATFORM=", 0) == 0; });
    spawn.environment->push_back("QT_QPA_PLATFORM=xcb");
  }
  std::unique_ptr<FixtureProcess> app(
      new FixtureProcess(desktop, platform::process::ChildProcess::spawn(QUINDLE_FIXTURE_APP, args, spawn)));
  app->wayland_ = options.wayland;
  if (!app->waitForLine("ready", kStartDeadline)) {
    throw std::runtime_error("the fixture application did not report \"ready\"");
  }
  // GNOME and KDE tell no client of other windows: the compositor focuses the new window itself.
  if (options.wayland && desktop.swaysock.empty()) return app;
  if (options.wayland) {
    if (!app->findWaylandWindow(options, kEffectDeadline)) {
      throw std::runtime_error("sway shows no window with app id " + options.windowClass + " and title " +
                               options.title);
    }
    return app;
  }
  // The window manager maps the window after Qt reports it shown; search until it is visible (on a starved
  // desktop a Qt program's start and the mapping took more than 20 s). The dialog shares the class; the main
  // window is the one with the title.
  ToolResult found;
  const auto deadline = std::chrono::steady_clock::now() + kEffectDeadline;
  while (app->window_.empty() && std::chrono::steady_clock::now() < deadline) {
    found = runOn(desktop, {"xdotool", "search", "--onlyvisible", "--classname", options.windowClass});
    std::stringstream ids(found.status == 0 ? found.out : std::string());
    std::string id;
    while (app->window_.empty() && std::getline(ids, id)) {
      const auto name = runOn(desktop, {"xdotool", "getwindowname", id});
      if (name.status == 0 && name.out == options.title + "\n") app->window_ = id;
    }
    if (app->window_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (app->window_.empty()) {
    throw std::runtime_error("no visible window of class " + options.windowClass + " (xdotool: status " +
                             std::to_string(found.status) + ", \"" + found.out + "\")");
  }
  return app;
}

FixtureProcess::~FixtureProcess() {
  child_.signal(SIGTERM);
  if (!waitUntil([this] { return closed_; }, std::chrono::seconds(5))) child_.signal(SIGKILL);
  reader_.join();
  child_.wait();
}

void FixtureProcess::readLines() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child_.stdoutFd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    std::lock_guard lock(mutex_);
    while ((newline = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool FixtureProcess::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, done);
}

std::vector<std::string> FixtureProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool FixtureProcess::waitFor(const std::function<bool(const std::string&)>& accept, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        for (const auto& l : lines_) {
          if (accept(l)) return true;
        }
        return false;
      },
      timeout);
}

bool FixtureProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  return waitFor([&](const std::string& l) { return l == line; }, timeout);
}

namespace {
std::optional<std::string> lastText(const std::vector<std::string>& lines, const std::string& field) {
  const std::string prefix = "changed " + field + " ";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->starts_with(prefix)) return it->substr(prefix.size());
    if (*it == "changed " + field) return std::string();
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> FixtureProcess::text(const std::string& field) const {
  std::lock_guard lock(mutex_);
  return lastText(lines_, field);
}

bool FixtureProcess::waitForText(const std::string& field, const std::string& want, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return lastText(lines_, field) == want; }, timeout);
}

bool FixtureProcess::findWaylandWindow(const Options& options, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& view : swayViews(desktop_)) {
      if (view.appId == options.windowClass && view.name == options.title) {
        window_ = std::to_string(view.id);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

Awaited FixtureProcess::activate() {
  if (wayland_) {
    return actUntil(
        "sway to focus the fixture's window " + window_,
        [this] {
          return swaymsg(desktop_, {"[con_id=" + window_ + "]", "focus"}).status == 0;
        },
        [this] {
          const auto focused = focusedView(desktop_);
          if (focused && std::to_string(focused->id) == window_) return Look{true, {}};
          return Look{false, focused ? "window " + std::to_string(focused->id) + " focused" : "no window focused"};
        });
  }
  // The window manager takes an activation when it gets to it, and under load has dropped one now and then:
  // asked again until it is seen.
  return actUntil(
      "the fixture's window " + window_ + " to be the active window",
      [this] {
        return runOn(desktop_, {"xdotool", "windowactivate", window_}).status == 0;
      },
      [this] {
        const auto active = runOn(desktop_, {"xdotool", "getactivewindow"});
        const std::string id = active.out.substr(0, active.out.find('\n'));
        if (active.status == 0 && id == window_) return Look{true, {}};
        return Look{false, active.status == 0 ? "window " + id + " active" : "no active window"};
      });
}

bool FixtureProcess::ended() { return !child_.isRunning(); }

}  // namespace quindle::testsupport
