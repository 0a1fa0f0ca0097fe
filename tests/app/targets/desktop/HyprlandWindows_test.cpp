// Hyprland's windows as the targets read them, against a fake command socket answering with replies
// recorded from hyprctl (Hyprland is not in Debian 12): the window in front, the picker's lists, a
// process's window focused last, bringing a window back, and a socket that answers garbage or not at all.
#include "app/targets/desktop/HyprlandWindows.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

// hyprctl clients -j: a terminal (focused), an editor with two windows (one on a hidden special
// workspace), and a window of this application's.
constexpr const char* kClients = R"([{
  "address": "0x55d5c2a0b3f0", "mapped": true, "hidden": false, "at": [10, 10], "size": [900, 700],
  "workspace": {"id": 1, "name": "1"}, "floating": false, "monitor": 0, "class": "foot", "title": "~/src ",
  "initialClass": "foot", "initialTitle": "foot", "pid": 2021, "xwayland": false, "pinned": false,
  "fullscreen": 0, "fullscreenMode": 0, "fakeFullscreen": false, "grouped": [], "swallowing": "0x0",
  "focusHistoryID": 0
}, {
  "address": "0x55d5c2b11c20", "mapped": true, "hidden": false, "workspace": {"id": 1, "name": "1"},
  "floating": false, "class": "org.example.Editor", "title": "notes.txt – Editor", "pid": 3033,
  "xwayland": false, "focusHistoryID": 2
}, {
  "address": "0x55d5c2b44e10", "mapped": true, "hidden": true, "workspace": {"id": -98, "name": "special:scratch"},
  "floating": true, "class": "org.example.Editor", "title": "todo.md – Editor", "pid": 3033,
  "xwayland": false, "focusHistoryID": 1
}, {
  "address": "0x55d5c2b55f00", "mapped": true, "hidden": false, "class": "quindle", "title": "Quindle",
  "pid": 4044, "xwayland": true, "focusHistoryID": 3
}])";

// The reply to j/activewindow is a single object, not an array. Its address, pid and title are
// those of the first entry of kClients, so a change to one must be made in the other or the two
// replies describe different desktops.
constexpr const char* kActive = R"({"address": "0x55d5c2a0b3f0", "mapped": true, "class": "foot",
  "title": "~/src ", "pid": 2021, "xwayland": false, "focusHistoryID": 0})";

// Answers each connection's one request, then closes it, as Hyprland does.
class FakeHyprland {
 public:
  // recorded picks a reply by request, garbage answers every request, dispatches included, with
  // text that is no JSON, and silent accepts and reads but never writes, so a call ends only when
  // the reader gives up by itself.
  enum class Mode { recorded, garbage, silent };
  // The socket is bound and listening before the constructor returns, so a client built right
  // after it can connect even if the thread has not yet run; the connection then waits in the
  // backlog. The thread starts in the body, when all members, also those declared after thread_,
  // exist.
  explicit FakeHyprland(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes are copied into a zeroed struct, so the path stays terminated. It has
    // to fit sun_path.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag has to fall before the join, or serve() would never leave its loop. held_ has no
  // lock, so it is read only once the thread that fills it has ended.
  ~FakeHyprland() {
    running_ = false;
    thread_.join();
    for (const int c : held_) ::close(c);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Set by the test and read by the serving thread, hence atomic. It is looked at after a request
  // was read, so a change applies from the next request on.
  std::atomic<Mode> mode{Mode::recorded};
  // Returns a copy taken under the lock, in the order the requests were read, so the caller can go
  // through it while the thread keeps appending.
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Takes one connection at a time: accept, one read, record, reply, close. The request must
  // arrive whole in that one read, which holds for the short commands used here.
  void serve() {
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit brings the loop back to running_ when nobody connects; without it the
      // destructor's join would wait for another client.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      // A closed or failed read (0 or -1) becomes an empty request. It is recorded too, matches no
      // recorded reply and is answered with nothing but the close.
      const std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the reply goes out, so a test whose call has got its answer finds the
        // request in requests().
        requests_.push_back(request);
      }
      std::string reply;
      if (mode == Mode::silent) {
        // Held open without a word, while later connections are served.
        held_.push_back(client);
        continue;
      }
      if (mode == Mode::garbage) {
        reply = "unknown request";
      } else if (request == "j/clients") {
        reply = kClients;
      } else if (request == "j/activewindow") {
        reply = kActive;
      } else if (request.starts_with("dispatch focuswindow ")) {
        // Only the editor's first window can be focused; any other address, such as 0x1234, gets
        // the refusal text.
        reply = request == "dispatch focuswindow address:0x55d5c2b11c20" ? "ok" : "No such window found";
      }
      // The client may have given up waiting: no SIGPIPE for that.
      (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  std::string path_;
  int fd_ = -1;
  std::vector<int> held_;  // the serving thread's
  std::atomic<bool> running_{true};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Declaration order matters: the folder holds the socket, the fake listens before windows_ is
// given its path, and log_ exists before the callback that appends to it. Destruction runs in
// reverse, so windows_ goes first and the folder last.
class HyprlandWindowsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_{"hyprland_windows"};
  FakeHyprland hyprland_{(folder_.path() / ".socket.sock").string()};
  std::vector<std::string> log_;
  HyprlandWindows windows_{(folder_.path() / ".socket.sock").string(),
                           [this](std::string_view l) { log_.emplace_back(l); }, 200ms};
};

// Addresses come as hexadecimal text in the replies and are compared here as numbers.
TEST_F(HyprlandWindowsTest, TheActiveWindowIsInFrontAndEachProcessListsItsWindows) {
  const auto front = windows_.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 2021);
  EXPECT_EQ(front->window, 0x55d5c2a0b3f0u);
  EXPECT_EQ(front->windowClass.className, "foot");

  // The four clients belong to three processes: 2021, 3033 (two windows, one entry) and 4044.
  // Leaving out 4044 gives two.
  const auto apps = windows_.runningApps(4044);
  ASSERT_EQ(apps.size(), 2u) << "without this application's window";
  EXPECT_EQ(apps[0].pid, 2021);
  EXPECT_EQ(apps[0].kind, RunningApp::Kind::terminal);
  EXPECT_EQ(apps[1].pid, 3033);
  const std::vector<AppWindows::Win> editor{{0x55d5c2b11c20u, "notes.txt – Editor"},
                                            {0x55d5c2b44e10u, "todo.md – Editor"}};
  // The window on the hidden special workspace is listed as well, and the order is that of the
  // reply, not of the focus history (2 comes before 1).
  EXPECT_EQ(windows_.list(3033), editor);
  EXPECT_EQ(windows_.list(2021), (std::vector<AppWindows::Win>{{0x55d5c2a0b3f0u, "~/src"}})) << "trimmed";

  // A lower focusHistoryID means focused more recently: of the editor's 2 and 1, the window with 1
  // wins, although it is hidden and listed second.
  EXPECT_EQ(windows_.focusedWindow(3033), 0x55d5c2b44e10u) << "the editor's window focused last";
  EXPECT_EQ(windows_.windowPid(0x55d5c2b11c20u), 3033);
  EXPECT_EQ(windows_.windowPid(0x1234u), std::nullopt) << "a closed window is gone";
  EXPECT_FALSE(windows_.isNormalWindow(0x1234u));
  // Asking for an unknown window is an ordinary answer, not an outage, so nothing is logged.
  EXPECT_TRUE(log_.empty());
}

// Exactly two requests for two calls: activating sends the dispatch alone, without looking the
// window up first. The refusal of 0x1234 is therefore known from the reply.
TEST_F(HyprlandWindowsTest, BringingAWindowBackDispatchesFocusWindowByAddress) {
  EXPECT_TRUE(windows_.activate(0x55d5c2b11c20u));
  EXPECT_FALSE(windows_.activate(0x1234u)) << "Hyprland refuses a window it does not know";
  const auto requests = hyprland_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "dispatch focuswindow address:0x55d5c2b11c20");
}

// Once holds per outage, not per object: the recorded answer at the end of the first round ends
// the outage, and the second round must log its own line. Each round makes three failing calls and
// expects one line.
TEST_F(HyprlandWindowsTest, ASocketThatAnswersGarbageOrNotAtAllGivesNoWindowsSaidOnce) {
  for (const auto mode : {FakeHyprland::Mode::garbage, FakeHyprland::Mode::silent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    log_.clear();
    hyprland_.mode = mode;
    EXPECT_EQ(windows_.frontmost(), std::nullopt);
    EXPECT_TRUE(windows_.runningApps(0).empty());
    EXPECT_FALSE(windows_.activate(0x55d5c2b11c20u));
    ASSERT_EQ(log_.size(), 1u) << ::testing::PrintToString(log_);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(log_.front().rfind("windows on Hyprland unavailable: ", 0), 0u) << log_.front();
    hyprland_.mode = FakeHyprland::Mode::recorded;
    // No client has pid 0, so nothing is left out and all three processes count, this
    // application's 4044 among them.
    EXPECT_EQ(windows_.runningApps(0).size(), 3u) << "Hyprland answers again";
  }
}

}  // namespace
}  // namespace quindle::app
