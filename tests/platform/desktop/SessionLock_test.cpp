// The session's lock and activity from a logind stand-in (python3-dbusmock's logind template on a bus of
// the test's own): typing is held back while the session is locked or in the background, and not when
// logind cannot be asked.
#include "platform/desktop/SessionLock.h"

#include "platform/foundation/process/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace quindle::platform::desktop {
namespace {

using namespace std::chrono_literals;

// A bus with a fake logind on it, for the life of the object.
class FakeLogind {
 public:
  FakeLogind() {
    address_ = "unix:path=" + (folder_.path() / "bus").string();
    process::SpawnOptions quiet;
    quiet.pipeStdin = false;
    bus_.emplace(process::ChildProcess::spawn(
        std::string("/usr/bin/dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--address=" + address_}, quiet));
    for (int i = 0; i < 200 && !std::filesystem::exists(folder_.path() / "bus"); ++i) std::this_thread::sleep_for(10ms);
    process::SpawnOptions mock = quiet;
    mock.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"};
    logind_.emplace(process::ChildProcess::spawn(std::string("/usr/bin/python3"),
                                                 {"-m", "dbusmock", "--template", "logind", "--system"}, mock));
    for (int i = 0; i < 200 && !send({"/org/freedesktop/login1", "org.freedesktop.login1.Manager.ListSessions"}); ++i) {
      std::this_thread::sleep_for(25ms);
    }
  }
  ~FakeLogind() {
    for (auto* child : {&logind_, &bus_}) {
      if (*child) {
        (*child)->signal(SIGTERM);
        (*child)->wait();
      }
    }
  }
  [[nodiscard]] const std::string& address() const { return address_; }

  // dbus-send to logind on this bus; true when it answered.
  bool send(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"--bus=" + address_, "--print-reply", "--reply-timeout=5000",
                                     "--dest=org.freedesktop.login1"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::SpawnOptions quiet;
    quiet.pipeStdin = false;
    auto child = process::ChildProcess::spawn("/usr/bin/dbus-send", argv, quiet);
    char buffer[512];
    while (::read(child.stdoutFd(), buffer, sizeof buffer) > 0) {
    }
    const auto status = child.wait();
    return status.exited && status.code == 0;
  }

 private:
  testing::TempFolder folder_;
  std::string address_;
  std::optional<process::ChildProcess> bus_;
  std::optional<process::ChildProcess> logind_;
};

TEST(SessionLock, HoldsTypingBackWhileLockedOrInTheBackground) {
  if (!std::filesystem::exists("/usr/bin/dbus-daemon") || !std::filesystem::exists("/usr/bin/python3")) {
    QUINDLE_FIXTURE_MISSING() << "dbus-daemon and python3 (with python3-dbusmock) are needed";
  }
  FakeLogind logind;
  ASSERT_TRUE(logind.send({"/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", "string:c1",
                           "string:seat0", "uint32:0", "string:root", "boolean:true"}))
      << "python3-dbusmock's logind template did not answer";
  auto state = readSessionState(logind.address(), "c1");
  EXPECT_TRUE(state.known);
  EXPECT_FALSE(state.locked);
  EXPECT_TRUE(state.active);
  EXPECT_TRUE(state.typingAllowed());

  ASSERT_TRUE(logind.send(
      {"/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session.SetLockedHint", "boolean:true"}));
  state = readSessionState(logind.address(), "c1");
  EXPECT_TRUE(state.locked);
  EXPECT_FALSE(state.typingAllowed());

  // A session the user switched away from.
  ASSERT_TRUE(logind.send({"/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", "string:c2",
                           "string:seat0", "uint32:0", "string:root", "boolean:false"}));
  state = readSessionState(logind.address(), "c2");
  EXPECT_TRUE(state.known);
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(state.typingAllowed());

  // An unknown session, or no logind at all: nothing known, nothing held back.
  EXPECT_FALSE(readSessionState(logind.address(), "no-such-session").known);
  EXPECT_TRUE(readSessionState("unix:path=/nonexistent/bus", "c1").typingAllowed());
}

}  // namespace
}  // namespace quindle::platform::desktop
