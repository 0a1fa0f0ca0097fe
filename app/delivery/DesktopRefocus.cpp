#include "app/delivery/DesktopRefocus.h"

#include <signal.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "app/base/Log.h"
#include "app/delivery/DesktopPaste.h"
#include "app/targets/browser/BrowserFocus.h"
#include "app/targets/browser/BrowserTabs.h"
#include "app/targets/desktop/AppWindows.h"
#include "platform/desktop/x11/Ewmh.h"

namespace quindle::app {
namespace {

namespace atspi = platform::desktop::atspi;
namespace x11 = platform::desktop::x11;

bool processExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::unique_ptr<DesktopRefocus> DesktopRefocus::open(Scheduler& scheduler, const std::string& display,
                                                     std::string sessionBus, TerminalSessions& terminals,
                                                     ClaudeDesktop& claude, std::string& why, Refocus::LogLine log,
                                                     Refocus::Timing timing) {
  std::unique_ptr<x11::X11Connection> connection;
  std::unique_ptr<x11::SyntheticClicks> clicks;
  if (!display.empty()) {
    connection = x11::X11Connection::open(display, why);
    if (!connection) return nullptr;
    clicks = x11::SyntheticClicks::open(display, why);
    if (!clicks) return nullptr;
  }
  std::unique_ptr<DesktopRefocus> made(
      new DesktopRefocus(std::move(connection), std::move(clicks), std::move(sessionBus)));
  if (!log) log = [](std::string_view line) { Log::app(line); };
  made->refocus_ = std::make_unique<Refocus>(scheduler, made->desktop(terminals, claude), std::move(log), timing);
  return made;
}

DesktopRefocus::DesktopRefocus(std::unique_ptr<x11::X11Connection> display,
                               std::unique_ptr<x11::SyntheticClicks> clicks, std::string sessionBus)
    : display_(std::move(display)),
      clicks_(std::move(clicks)),
      x11Windows_(display_ ? std::make_unique<X11Windows>(*display_) : nullptr),
      windows_(x11Windows_.get()),
      focus_(sessionBus),
      fields_(std::move(sessionBus)) {}

void DesktopRefocus::fill(DeliveryPorts& ports) {
  Refocus* refocus = refocus_.get();
  ports.checkFrontmost = [refocus](const DictationTarget& target, std::function<void(bool)> done) {
    refocus->checkFrontmost(target, std::move(done));
  };
  ports.bringToFront = [refocus](const DictationTarget& target, std::function<void(bool)> done) {
    refocus->bringToFront(target, std::move(done));
  };
  ports.returnTo = [refocus](const DictationTarget& target) { refocus->returnTo(target); };
  ports.focusTextField = [refocus](int pid) { return refocus->focusTextField(pid); };
}

AutoPaste::Target DesktopRefocus::focusedTarget() {
  atspi::FocusReading reading{atspi::FocusReading::Outcome::nothingFocused, {}, 0};
  const auto front = windows_->frontmost();
  if (front) reading = focus_.read(front->pid);
  return pasteTargetOf(reading, front ? front->pid : 0);
}

RefocusDesktop DesktopRefocus::desktop(TerminalSessions& terminals, ClaudeDesktop& claude) {
  RefocusDesktop out;
  out.front = [this]() -> std::optional<RefocusDesktop::Front> {
    const auto front = windows_->frontmost();
    if (!front) return std::nullopt;
    const auto& cls = front->windowClass;
    return RefocusDesktop::Front{front->pid, ClaudeDesktop::isClaudeWindowClass(cls.instance, cls.className)};
  };
  out.running = [this](int pid) { return processExists(pid) && windows_->focusedWindow(pid).has_value(); };
  out.focusedWindow = [this](int pid) { return windows_->focusedWindow(pid); };
  out.mainWindow = [this](int pid) { return windows_->mainWindow(pid); };
  // A window that has gone has no process.
  out.windowPid = [this](WindowId window) { return windows_->windowPid(window); };
  out.overlayWindow = [this](WindowId window) { return windows_->overlayWindow(window); };
  out.activate = [this](WindowId window) { return windows_->activate(window); };
  out.raise = [this](WindowId window) { windows_->raise(window); };

  out.currentPane = [&terminals](int pid, std::function<void(std::optional<std::string>)> done) {
    terminals.current(pid, [done = std::move(done)](std::optional<Terminals::Found> found) {
      done(found ? std::optional<std::string>(std::move(found->id)) : std::nullopt);
    });
  };
  out.selectPane = [&terminals](int pid, std::string tty, std::function<void(bool)> done) {
    terminals.select(pid, std::move(tty), std::move(done));
  };

  out.currentTab = [](int pid) -> std::optional<std::string> {
    auto tab = BrowserTabs::current(pid);
    return tab ? std::optional<std::string>(std::move(tab->ref)) : std::nullopt;
  };
  out.selectTab = [](const std::string& ref) { return BrowserTabs::select(ref); };

  out.claudeSessionInFront = [&claude](int pid, std::function<void(std::optional<ClaudeSessions::Session>)> done) {
    claude.sessionInFront(pid, std::move(done));
  };
  out.claudeOpen = [&claude](const ClaudeSessions::Session& session) { claude.open(session); };
  out.claudeWaitUntilInFront = [&claude](const ClaudeSessions::Session& session, Scheduler::Duration limit,
                                         std::function<void(bool)> done) {
    claude.waitUntilInFront(session, limit, std::move(done));
  };
  out.claudePid = [&claude] { return claude.pid(); };

  out.focusedTarget = [this] { return focusedTarget(); };
  out.inputField = [this](int pid) -> std::optional<RefocusDesktop::InputField> {
    const auto main = windows_->mainWindow(pid);
    const auto field = fields_.find(pid, main ? windows_->title(*main) : std::nullopt);
    if (!field) {
      // A browser's page, empty on the bus without a screen reader, is searched through its DevTools port;
      // its field has no place on the screen to click.
      if (!BrowserFocus::hasTextArea(pid)) return std::nullopt;
      return RefocusDesktop::InputField{[pid] { (void)BrowserFocus::focusTextArea(pid); },
                                        []() -> std::optional<FieldFrame> { return std::nullopt; }};
    }
    return RefocusDesktop::InputField{[this, field = *field] { (void)fields_.grabFocus(field); },
                                      [this, field = *field]() -> std::optional<FieldFrame> {
                                        // Synthetic clicks reach X11 windows only, and a native Wayland
                                        // window's field has no place on the screen to click.
                                        if (!display_ || !x11::activeWindow(*display_)) return std::nullopt;
                                        const auto box = fields_.extents(field);
                                        if (!box) return std::nullopt;
                                        return FieldFrame{static_cast<double>(box->x), static_cast<double>(box->y),
                                                          static_cast<double>(box->width),
                                                          static_cast<double>(box->height)};
                                      }};
  };
  out.pointer = [this]() -> std::optional<ScreenPoint> {
    if (!clicks_) return std::nullopt;
    const auto place = clicks_->pointer();
    if (!place) return std::nullopt;
    return ScreenPoint{place->x, place->y};
  };
  out.click = [this](ScreenPoint at) {
    if (clicks_) (void)clicks_->click({at.x, at.y});
  };
  out.movePointer = [this](ScreenPoint at) {
    if (clicks_) (void)clicks_->moveTo({at.x, at.y});
  };
  out.sleep = [](Scheduler::Duration span) { std::this_thread::sleep_for(span); };
  return out;
}

}  // namespace quindle::app
