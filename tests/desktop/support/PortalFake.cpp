/*
 * Runs python3-dbusmock as the desktop portal on a session bus and talks to it with dbus-send.
 * Both ways of starting fill desktop_ and then share launch, which succeeds only once the portal's
 * bus name has an owner; the later calls reach the fake through that same desktop_. With a bus of
 * its own, dbus-daemon has to be listening before the fake is launched.
 */
#include "tests/desktop/support/PortalFake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quindle::testsupport {

namespace {
// dbusmock is a module of Debian's own Python, whichever python3 comes first on PATH.
constexpr const char* kPortalPython = "/usr/bin/python3";

// Does nothing for a child that was never started, so the destructor also cleans up after a start
// that failed halfway. Waiting after SIGTERM reaps the process and makes sure it has ended before
// the next step of the teardown.
void stop(std::optional<platform::process::ChildProcess>& child) {
  if (!child) return;
  child->signal(SIGTERM);
  (void)child->wait();
  child.reset();
}
}  // namespace

std::unique_ptr<PortalFake> PortalFake::start(const TestDesktop& desktop, const std::string& parameters,
                                              std::string& why) {
  std::unique_ptr<PortalFake> fake(new PortalFake());
  fake->desktop_ = desktop;
  if (!fake->launch(parameters, why)) return nullptr;
  return fake;
}

std::unique_ptr<PortalFake> PortalFake::startWithOwnBus(const std::string& parameters, std::string& why) {
  std::unique_ptr<PortalFake> fake(new PortalFake());
  char pattern[] = "/tmp/quindle-portal-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    why = "cannot make a folder for the bus";
    return nullptr;
  }
  fake->folder_ = pattern;
  const std::string socket = fake->folder_ + "/bus";
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  fake->bus_ = platform::process::ChildProcess::spawn(
      findProgram("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}, options);
  // The socket file appears once the daemon listens. 200 rounds of 25 ms give it about five
  // seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!std::filesystem::exists(socket)) {
    why = "dbus-daemon did not start";
    return nullptr;
  }
  // Only the bus is set here. The display stays empty, so environment() gives the fake no DISPLAY
  // at all, not the one this process has.
  fake->desktop_.bus = "unix:path=" + socket;
  if (!fake->launch(parameters, why)) return nullptr;
  return fake;
}

bool PortalFake::launch(const std::string& parameters, std::string& why) {
  if (::access(kPortalPython, X_OK) != 0) {
    why = std::string(kPortalPython) + " is missing";
    return false;
  }
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.environment = desktop_.environment();
  mock_ = platform::process::ChildProcess::spawn(
      kPortalPython, {"-m", "dbusmock", "-l", "/dev/null", "--template", QUINDLE_PORTAL_TEMPLATE, "-p", parameters},
      options);
  // A running process does not yet own its name, so the bus itself is asked, up to 200 times with
  // 50 ms between. A fake that has already exited ends the loop early.
  for (int i = 0; i < 200; ++i) {
    const auto owned = runOn(
        desktop_, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.portal.Desktop"});
    if (owned.out.find("boolean true") != std::string::npos) return true;
    if (!mock_->isRunning()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = "the portal fake (python3-dbusmock) did not take org.freedesktop.portal.Desktop";
  return false;
}

PortalFake::~PortalFake() {
  // The fake goes before the bus it is connected to, and the folder goes last because the bus has
  // its socket there.
  stop(mock_);
  stop(bus_);
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

// With --print-reply dbus-send waits for the answer, so status 0 means that the fake handled the
// call, not merely that it was sent.
bool PortalFake::mockCall(const char* method, const std::string& argument) {
  return runOn(desktop_,
               {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                "/org/freedesktop/portal/desktop", std::string("org.freedesktop.DBus.Mock.") + method, argument})
             .status == 0;
}

bool PortalFake::press(const std::string& id) { return mockCall("Press", "string:" + id); }
bool PortalFake::release(const std::string& id) { return mockCall("Release", "string:" + id); }
bool PortalFake::setColorScheme(unsigned scheme) {
  return mockCall("SetColorScheme", "uint32:" + std::to_string(scheme));
}

std::string PortalFake::calls() const {
  return runOn(desktop_, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                          "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Mock.GetCalls"})
      .out;
}

}  // namespace quindle::testsupport
