// The application on a display with no tray and no window manager, a bare X server of the test's own: it
// starts all the same, with the hot keys and the hold key and without the tray icon, and runs on.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/foundation/process/ChildProcess.h"
#include "tests/app/AppProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using platform::process::ChildProcess;
using testsupport::AppHome;

// An X server on a free display, stopped with the test.
class BareDisplay {
 public:
  static constexpr const char* kServer = "/usr/bin/Xvfb";

  BareDisplay() {
    platform::process::SpawnOptions options;
    options.pipeStdin = false;
    options.newProcessGroup = true;
    server_ =
        ChildProcess::spawn(kServer, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, options);
    // The server writes its display number once it takes connections.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd in{server_->stdoutFd(), POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) continue;
      char buffer[32];
      const ssize_t n = ::read(server_->stdoutFd(), buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    if (const auto end = number.find('\n'); end != std::string::npos) display_ = ":" + number.substr(0, end);
  }
  ~BareDisplay() {
    if (server_) server_->signalGroup(SIGTERM);
  }
  BareDisplay(const BareDisplay&) = delete;
  BareDisplay& operator=(const BareDisplay&) = delete;

  // ":N", or empty when the server did not come up.
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  std::optional<ChildProcess> server_;
  std::string display_;
};

TEST(AppWithoutTray, StartsWithTheKeysAndWithoutTheTrayIcon) {
  if (!std::filesystem::exists(BareDisplay::kServer))
    QUINDLE_FIXTURE_MISSING() << BareDisplay::kServer << " is not installed (scripts/deps)";
  BareDisplay bare;
  ASSERT_FALSE(bare.display().empty()) << "the X server did not start";

  testing::TempFolder folder{"app_without_tray"};
  AppHome home{folder.path()};
  auto app = home.start({}, {{"DISPLAY", bare.display()}, {"QT_QPA_PLATFORM", "xcb"}});
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  ASSERT_TRUE(home.waitFor("hold key + Esc listener ready (fn)")) << home.tail();
  EXPECT_EQ(home.countPrefix("launch v"), 1u);
  EXPECT_EQ(home.count("hotkeys Ctrl+Alt+. / Ctrl+Alt+- / Ctrl+Alt+, registered"), 1u);
  EXPECT_EQ(home.countPrefix("status item"), 0u) << "a tray icon with no tray to hold it";
  EXPECT_EQ(home.countPrefix("no X11 display"), 0u);

  // Still running a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(app.isRunning()) << home.tail();
}

}  // namespace
}  // namespace quindle::app
