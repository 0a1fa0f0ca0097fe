// GNOME's windows as the targets read them, against a stand-in for our GNOME Shell extension
// (python3-dbusmock on a bus of the test's own, answering as the extension does): the window in front,
// the picker's lists, a process's window used last, bringing a window back, and a shell without the
// extension, one that answers garbage and one that hangs.
#include "app/targets/desktop/GnomeShellWindows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/process/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;
namespace sh = platform::desktop::shell;

// The extension's interface as a dbusmock template; SetState (on a fake interface of its own) replaces
// the windows, the focused one and how it answers ("answer", "garbage", "hang").
constexpr const char* kTemplate = R"py(
import json
import time

BUS_NAME = 'org.gnome.Shell'
MAIN_OBJ = '/com/tarnwick/dictation/ShellWindows'
MAIN_IFACE = 'com.tarnwick.dictation.ShellWindows'
SYSTEM_BUS = False

def load(mock, parameters):
    mock.state = {'active': 0, 'windows': [], 'mode': 'answer'}

    def reply(self, text):
        if self.state['mode'] == 'hang':
            time.sleep(3)
        return 'no json' if self.state['mode'] == 'garbage' else text

    def front(self):
        found = [w for w in self.state['windows'] if w['id'] == self.state['active']]
        return reply(self, json.dumps(found[0] if found else {}))

    def listed(self):
        return reply(self, json.dumps({'active': self.state['active'], 'windows': self.state['windows']}))

    def activate(self, window):
        if not any(w['id'] == window for w in self.state['windows']):
            return False
        self.state['active'] = int(window)
        return True

    def set_state(self, text):
        self.state.update(json.loads(text))

    mock.AddMethod(MAIN_IFACE, 'FrontWindow', '', 's', front)
    mock.AddMethod(MAIN_IFACE, 'List', '', 's', listed)
    mock.AddMethod(MAIN_IFACE, 'Activate', 't', 'b', activate)
    mock.AddMethod('com.tarnwick.dictation.ShellWindowsFake', 'SetState', 's', '', set_state)
)py";

// Two processes: an editor with a window and a dialog over it, used at 5 and 7, and a terminal used at 9,
// in front; and a window without a process the extension would never send.
constexpr const char* kWindows = R"({"active": 102, "windows": [
  {"id": 101, "title": "notes.txt – Editor", "pid": 3033, "wmClass": "Editor", "wmClassInstance": "editor",
   "overlay": false, "userTime": 5},
  {"id": 102, "title": "~/src\n", "pid": 2021, "wmClass": "XTerm", "wmClassInstance": "xterm", "overlay": false,
   "userTime": 9},
  {"id": 103, "title": "Save?", "pid": 3033, "wmClass": "Editor", "wmClassInstance": "editor", "overlay": true,
   "userTime": 7},
  {"id": 104, "title": "broken", "wmClass": "X"}
]})";

class FakeShell {
 public:
  explicit FakeShell(bool withExtension) {
    address_ = "unix:path=" + (folder_.path() / "bus").string();
    process::SpawnOptions quiet;
    quiet.pipeStdin = false;
    bus_.emplace(process::ChildProcess::spawn(
        std::string("/usr/bin/dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--address=" + address_}, quiet));
    for (int i = 0; i < 200 && !std::filesystem::exists(folder_.path() / "bus"); ++i) std::this_thread::sleep_for(10ms);
    const auto templateFile = folder_.path() / "shell_windows.py";
    std::ofstream(templateFile) << kTemplate;
    process::SpawnOptions mock = quiet;
    mock.environment = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"};
    // Without the extension the shell is there all the same, with its own objects only.
    const std::vector<std::string> arguments =
        withExtension
            ? std::vector<std::string>{"-m", "dbusmock", "-l", "/dev/null", "--template", templateFile.string()}
            : std::vector<std::string>{"-m",
                                       "dbusmock",
                                       "-l",
                                       "/dev/null",
                                       "--session",
                                       "org.gnome.Shell",
                                       "/org/gnome/Shell",
                                       "org.gnome.Shell"};
    shell_.emplace(process::ChildProcess::spawn(std::string("/usr/bin/python3"), arguments, mock));
  }
  ~FakeShell() {
    for (auto* child : {&shell_, &bus_}) {
      if (*child) {
        (*child)->signal(SIGTERM);
        (*child)->wait();
      }
    }
  }
  [[nodiscard]] const std::string& address() const { return address_; }
  void stopShell() {
    shell_->signal(SIGTERM);
    shell_->wait();
    shell_.reset();
  }

  bool setState(const std::string& json) {
    return send({sh::kShellWindowsPath, "com.tarnwick.dictation.ShellWindowsFake.SetState", "string:" + json});
  }
  // Whether the stand-in has taken the shell's name (it answers a ping once it has).
  bool started() { return send({"/org/gnome/Shell", "org.freedesktop.DBus.Peer.Ping"}); }

  // dbus-send to the shell, tried while the stand-in is still starting; true when it answered.
  bool send(const std::vector<std::string>& args) {
    process::SpawnOptions quiet;
    quiet.pipeStdin = false;
    std::vector<std::string> argv = {"--bus=" + address_, "--print-reply", "--reply-timeout=5000",
                                     "--dest=org.gnome.Shell"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (int i = 0; i < 200; ++i) {
      auto child = process::ChildProcess::spawn("/usr/bin/dbus-send", argv, quiet);
      char buffer[512];
      while (::read(child.stdoutFd(), buffer, sizeof buffer) > 0) {
      }
      const auto status = child.wait();
      if (status.exited && status.code == 0) return true;
      std::this_thread::sleep_for(25ms);  // the fake is still starting
    }
    return false;
  }

 private:
  testing::TempFolder folder_{"gnome_shell_windows"};
  std::string address_;
  std::optional<process::ChildProcess> bus_;
  std::optional<process::ChildProcess> shell_;
};

bool fixturesThere() {
  return std::filesystem::exists("/usr/bin/dbus-daemon") && std::filesystem::exists("/usr/bin/python3");
}

class GnomeShellWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixturesThere()) QUINDLE_FIXTURE_MISSING() << "dbus-daemon and python3 (with python3-dbusmock) are needed";
    ASSERT_TRUE(shell_.setState(kWindows)) << "the extension's stand-in did not answer";
    std::string why;
    auto client = sh::ShellWindowsClient::open(shell_.address(), why, 1000ms);
    ASSERT_TRUE(client) << why;
    windows_ =
        std::make_unique<GnomeShellWindows>(std::move(client), [this](std::string_view l) { log_.emplace_back(l); });
  }

  FakeShell shell_{true};
  std::vector<std::string> log_;
  std::unique_ptr<GnomeShellWindows> windows_;
};

TEST_F(GnomeShellWindowsTest, TheFocusedWindowIsInFrontAndEachProcessListsItsTitledNormalWindows) {
  const auto front = windows_->frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 2021);
  EXPECT_EQ(front->window, 102u);
  EXPECT_EQ(front->windowClass.className, "XTerm");

  EXPECT_EQ(windows_->list(3033), (std::vector<AppWindows::Win>{{101, "notes.txt – Editor"}}))
      << "the dialog is no target";
  EXPECT_EQ(windows_->title(102), "~/src ") << "one line";
  EXPECT_EQ(windows_->windowPid(103), 3033);
  EXPECT_TRUE(windows_->overlayWindow(103));
  EXPECT_FALSE(windows_->isNormalWindow(103));
  EXPECT_EQ(windows_->windowPid(104), std::nullopt) << "a window without a process is left out";

  const auto apps = windows_->runningApps(2021);
  ASSERT_EQ(apps.size(), 1u) << "without the own process's";
  EXPECT_EQ(apps[0].pid, 3033);

  // The editor's window used last is its dialog; its main window is its normal one.
  EXPECT_EQ(windows_->focusedWindow(3033), 103u);
  EXPECT_EQ(windows_->mainWindow(3033), 101u);
  EXPECT_EQ(windows_->focusedWindow(2021), 102u);
  EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(GnomeShellWindowsTest, BringingAWindowBackActivatesItAndAGoneOneFails) {
  ASSERT_TRUE(windows_->activate(101));
  EXPECT_EQ(windows_->frontmost()->window, 101u);
  EXPECT_FALSE(windows_->activate(999));
  EXPECT_TRUE(log_.empty());
}

TEST_F(GnomeShellWindowsTest, AnExtensionThatAnswersGarbageOrHangsGivesNoWindowsSaidOnceUntilItAnswers) {
  ASSERT_TRUE(shell_.setState(R"({"mode": "garbage"})"));
  EXPECT_TRUE(windows_->list(3033).empty());
  EXPECT_EQ(windows_->frontmost(), std::nullopt);
  EXPECT_TRUE(windows_->runningApps(0).empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("no window list"), std::string::npos) << log_[0];

  ASSERT_TRUE(shell_.setState(R"({"mode": "hang"})"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(windows_->list(3033).empty());
  EXPECT_FALSE(windows_->activate(101) && windows_->frontmost()) << "a hanging shell brings nothing back";
  // Each of the three calls waits at most the client's limit (1 s); waiting for the stand-in's answers
  // would take its 3 s each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * 3s);
  EXPECT_EQ(log_.size(), 1u) << "said once";

  // The fake hung for 3 s per call: it answers again once those are over.
  ASSERT_TRUE(shell_.setState(R"({"mode": "answer"})"));
  EXPECT_FALSE(windows_->list(3033).empty());
  EXPECT_TRUE(windows_->answering());
}

TEST(GnomeShellWindows, AShellWithoutTheExtensionSaysHowToEnableItAndNoShellIsSaidToo) {
  if (!fixturesThere()) QUINDLE_FIXTURE_MISSING() << "dbus-daemon and python3 (with python3-dbusmock) are needed";
  FakeShell bare(false);
  ASSERT_TRUE(bare.started()) << "the shell's stand-in did not answer";
  std::string why;
  auto client = sh::ShellWindowsClient::open(bare.address(), why);
  ASSERT_TRUE(client) << why;
  std::vector<std::string> log;
  GnomeShellWindows windows(std::move(client), [&](std::string_view l) { log.emplace_back(l); });
  EXPECT_EQ(windows.frontmost(), std::nullopt);
  EXPECT_TRUE(windows.runningApps(0).empty());
  EXPECT_FALSE(windows.activate(1));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("gnome-extensions enable quindle-windows@tarnwick.com"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("next login"), std::string::npos) << log[0];
  EXPECT_FALSE(windows.answering());

  // A session without GNOME Shell at all (another desktop's bus).
  const auto noShell = sh::ShellWindowsClient::open(bare.address(), why);
  ASSERT_TRUE(noShell);
  bare.stopShell();
  EXPECT_FALSE(noShell->list(why));
  EXPECT_NE(why.find("GNOME Shell is not on the session bus"), std::string::npos) << why;
}

}  // namespace
}  // namespace quindle::app
