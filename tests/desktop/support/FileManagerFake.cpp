/*
 * Runs python3-dbusmock as a child process and drives it with dbus-send commands on the test
 * desktop. start checks that the name is free, spawns the child, waits until the name is owned and
 * then adds the method. Afterwards the test polls the mock's call log through calls and
 * waitForCall, and the destructor ends the child.
 */
#include "tests/desktop/support/FileManagerFake.h"

#include <unistd.h>

#include <csignal>
#include <thread>

namespace quindle::testsupport {

namespace {
// dbusmock is a module of Debian's own Python, whichever python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
// Serves as both the bus name and the interface name, in the spawn arguments and in AddMethod.
constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

bool nameOwned(const TestDesktop& desktop) {
  const auto owned =
      runOn(desktop, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner", std::string("string:") + kName});
  // A dbus-send that fails prints no "boolean true" and so reads as not owned.
  return owned.out.find("boolean true") != std::string::npos;
}
}  // namespace

std::unique_ptr<FileManagerFake> FileManagerFake::start(const TestDesktop& desktop, std::string& why) {
  if (::access(kPython, X_OK) != 0) {
    why = std::string(kPython) + " is missing";
    return nullptr;
  }
  // Must come before the spawn: the loop below sees only that the name is owned, not by whom, and
  // would take another owner for the fake.
  if (nameOwned(desktop)) {
    why = std::string("another program owns ") + kName + " on the test bus";
    return nullptr;
  }
  // From here on, a failing return destroys the object, and its destructor ends a child already
  // spawned.
  std::unique_ptr<FileManagerFake> fake(new FileManagerFake(desktop));
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.environment = desktop.environment();
  fake->mock_ = platform::process::ChildProcess::spawn(
      kPython, {"-m", "dbusmock", "-l", "/dev/null", "--session", kName, kPath, kName}, options);
  bool owned = false;
  // Up to 200 checks with 50 ms pauses make about 10 s, plus the time of the commands. A child
  // that exits early ends the loop at once.
  for (int i = 0; i < 200 && !owned && fake->mock_->isRunning(); ++i) {
    owned = nameOwned(desktop);
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!owned) {
    why = std::string("the file manager fake (python3-dbusmock) did not take ") + kName;
    return nullptr;
  }
  // ShowItems(as uris, s startup_id), answering nothing, as a file manager does.
  const auto added = runOn(desktop, {"dbus-send", "--session", "--print-reply", std::string("--dest=") + kName, kPath,
                                     "org.freedesktop.DBus.Mock.AddMethod", std::string("string:") + kName,
                                     "string:ShowItems", "string:ass", "string:", "string:"});
  // The fake is handed out only after ShowItems was accepted, so a test cannot call it too early.
  if (added.status != 0) {
    why = "the file manager fake did not take ShowItems";
    return nullptr;
  }
  return fake;
}

FileManagerFake::~FileManagerFake() {
  if (!mock_) return;
  // The wait follows the signal so that the child is gone before another fake is started.
  mock_->signal(SIGTERM);
  (void)mock_->wait();
}

std::string FileManagerFake::calls() const {
  return runOn(desktop_, {"dbus-send", "--session", "--print-reply", std::string("--dest=") + kName, kPath,
                          "org.freedesktop.DBus.Mock.GetCalls"})
      .out;
}

// Searches the whole log on each pass, and nothing here clears it. Text from an earlier call
// therefore matches at once, so a test that expects a second call needs text that only that call
// holds.
bool FileManagerFake::waitForCall(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (calls().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace quindle::testsupport
