// sway's windows as the targets read them, against a fake IPC socket answering as sway does (a recorded
// tree), with garbage, or not at all: the front application, the picker's lists, the process's window
// focused last, bringing a window back, and a socket that fails read as no windows, said once.
#include "app/targets/desktop/SwayWindows.h"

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

// Workspace 1: an editor (pid 101, focused before) beside a terminal window (pid 202, focused) with a
// dialog; workspace 2: a second editor window, focused longest ago; and a process of this application's.
constexpr const char* kTree = R"({"id": 1, "type": "root", "focus": [3], "nodes": [
  {"id": 3, "type": "output", "name": "HEADLESS-1", "focus": [4, 9], "nodes": [
    {"id": 4, "type": "workspace", "name": "1", "focus": [7, 6, 12], "nodes": [
      {"id": 6, "type": "con", "name": "notes.txt – Editor", "app_id": "org.example.Editor", "pid": 101,
       "shell": "xdg_shell", "focused": false},
      {"id": 7, "type": "con", "name": "  build  ", "app_id": null, "pid": 202, "shell": "xwayland",
       "focused": true, "window_properties": {"class": "XTerm", "instance": "xterm", "window_type": "normal"}},
      {"id": 8, "type": "con", "name": "Quindle", "app_id": "quindle", "pid": 303, "shell": "xdg_shell"}],
     "floating_nodes": [
      {"id": 12, "type": "floating_con", "name": "Speichern?", "pid": 202, "shell": "xwayland",
       "window_properties": {"class": "XTerm", "instance": "xterm", "window_type": "dialog"}}]},
    {"id": 9, "type": "workspace", "name": "2", "focus": [5], "nodes": [
      {"id": 5, "type": "con", "name": "todo.md – Editor", "app_id": "org.example.Editor", "pid": 101,
       "shell": "xdg_shell"}]}]}]})";

// Answers i3-ipc requests on a socket of its own, as told.
class FakeSway {
 public:
  // The failures break at different depths: garbage is a well-formed message whose payload is no
  // JSON, notIpc lacks even the message header, and silent reads the request and sends nothing.
  enum class Mode { tree, garbage, notIpc, silent };

  // Listening begins before the thread does, so a client may connect as soon as the constructor
  // has returned.
  explicit FakeSway(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // Stops and joins the thread first, because clients_ belongs to it and has no lock. Connections
  // stay open until here, unlike a server that closes after each answer.
  ~FakeSway() {
    running_ = false;
    thread_.join();
    for (const int c : clients_) ::close(c);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Atomic because the test switches it while the thread serves; answer() reads it once per
  // request, after the payload.
  std::atomic<Mode> mode{Mode::tree};
  // A copy under the lock, in order of arrival. Only commands answered in tree mode are in it;
  // queries and requests in the failing modes are not.
  [[nodiscard]] std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // Counts accepted connections and never falls, so a higher number later proves that the client
  // connected again.
  [[nodiscard]] int connections() const { return static_cast<int>(connections_); }

 private:
  // Frames a payload as i3-ipc does: 6 bytes of magic, then length and type as 32-bit numbers in
  // the machine's byte order. The length leaves out the 14-byte header: the 19 bytes of
  // [{"success": true}] make a message of 33.
  static std::string message(std::uint32_t type, const std::string& payload) {
    std::string out = "i3-ipc";
    const auto length = static_cast<std::uint32_t>(payload.size());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&type), 4);
    return out + payload;
  }

  // Reads and answers one request and leaves the connection open for the next. A client that hung
  // up also wakes the poll; its recv gives 0 instead of 14 and ends here without a reply.
  void answer(int client) {
    char header[14];
    if (::recv(client, header, sizeof header, MSG_WAITALL) != 14) return;
    std::uint32_t length = 0, type = 0;
    // Length and type follow the magic at offsets 6 and 10. They are copied out because a char
    // buffer need not be aligned for a 32-bit read.
    std::memcpy(&length, header + 6, 4);
    std::memcpy(&type, header + 10, 4);
    std::string payload(length, '\0');
    // A request without payload skips this read. MSG_WAITALL waits for the whole payload, so one
    // sent in pieces is not cut short.
    if (length > 0 && ::recv(client, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return;
    std::string reply;
    switch (mode.load()) {
      case Mode::silent:
        return;
      case Mode::garbage:
        // The request's type is echoed and the length is right, so only the payload is bad and the
        // stream stays in step for the next message.
        reply = message(type, "<html>502 Bad Gateway</html>");
        break;
      case Mode::notIpc:
        reply = "HTTP/1.1 400 Bad Request\r\n\r\n";
        break;
      case Mode::tree:
        // Type 0 is the command request of i3-ipc, and every other type is taken for a tree query.
        // The command is recorded before the reply is sent, so a test finds it once its call has
        // returned.
        if (type == 0) {
          std::lock_guard lock(mutex_);
          commands_.push_back(payload);
          // Id 99 is in no node of kTree and stands for a closed window. The match is by
          // substring, so an id such as 990 would be refused too.
          reply = message(type, payload.find("con_id=99") != std::string::npos
                                    ? R"([{"success": false, "error": "No matching node."}])"
                                    : R"([{"success": true}])");
        } else {
          reply = message(type, kTree);
        }
        break;
    }
    (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  // One thread serves the listener and all clients. The poll list is rebuilt each round with the
  // listener at index 0, and the 20 ms limit lets the loop notice running_.
  void serve() {
    while (running_) {
      std::vector<pollfd> watched{{fd_, POLLIN, 0}};
      for (const int c : clients_) watched.push_back({c, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) {
          clients_.push_back(client);
          ++connections_;
        }
      }
      // Goes over watched, not clients_, which may just have grown; a client accepted in this
      // round is first polled in the next.
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents & POLLIN) answer(watched[i].fd);
      }
    }
  }

  std::string path_;
  int fd_ = -1;
  std::vector<int> clients_;  // the serving thread's
  std::atomic<int> connections_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
};

// Members are built from top to bottom: the folder for the socket, the listening fake, the log,
// then the windows that use them all. Moving windows_ up would give it a path nobody listens on
// and a callback into a log not yet built.
class SwayWindowsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_{"sway_windows"};
  FakeSway sway_{(folder_.path() / "sway.sock").string()};
  std::vector<std::string> log_;
  SwayWindows windows_{(folder_.path() / "sway.sock").string(), [this](std::string_view l) { log_.emplace_back(l); },
                       200ms};
};

// Window 7 is the node marked focused. Its app_id is null, so the class has to come from
// window_properties.
TEST_F(SwayWindowsTest, TheFocusedWindowIsInFrontAndEachProcessListsItsTitledNormalWindows) {
  const auto front = windows_.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 202);
  EXPECT_EQ(front->window, 7u);
  EXPECT_EQ(front->windowClass.className, "XTerm") << "an XWayland window is known by its WM_CLASS";
  EXPECT_EQ(front->appName, "XTerm");

  // Window 6 comes before 5, so the list is not sorted by id; both workspaces are covered, not
  // only the one in front.
  const std::vector<AppWindows::Win> editor{{6, "notes.txt – Editor"}, {5, "todo.md – Editor"}};
  EXPECT_EQ(windows_.list(101), editor);
  const std::vector<AppWindows::Win> terminal{{7, "build"}};
  EXPECT_EQ(windows_.list(202), terminal) << "trimmed, and without its dialog";
  // A process without windows gives an empty list and, as the empty log below shows, does not
  // count as a failure.
  EXPECT_TRUE(windows_.list(404).empty());

  const auto apps = windows_.runningApps(303);
  ASSERT_EQ(apps.size(), 2u) << "without this application's own";
  // The lowest id of process 101 is 5, that of 202 is 7. The focused process 202 comes second, so
  // the order does not follow the focus.
  EXPECT_EQ(apps[0].pid, 101) << "the application of the oldest window first";
  EXPECT_EQ(apps[0].appID, "org.example.Editor");
  EXPECT_EQ(apps[1].pid, 202);
  EXPECT_EQ(apps[1].kind, RunningApp::Kind::terminal);
  EXPECT_TRUE(log_.empty());
}

// The focus lists name the most recent child first: root [3], output [4, 9], workspace 4 [7, 6,
// 12]. Following them for 101 passes 7, which is 202's, and reaches 6 before workspace 9 with
// window 5; for 202 the first hit is 7.
TEST_F(SwayWindowsTest, AProcessNotInFrontHasTheWindowItFocusedLastAndAClosedWindowReadsAsGone) {
  struct Row {
    int pid;
    std::optional<WindowId> focused;
    std::optional<WindowId> main;
  };
  for (const Row& r : {Row{101, 6, 6}, Row{202, 7, 7}, Row{404, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(r.pid);
    EXPECT_EQ(windows_.focusedWindow(r.pid), r.focused);
    EXPECT_EQ(windows_.mainWindow(r.pid), r.main);
  }
  // Window 12 is 202's floating dialog, hence an overlay and no normal window, while 5 stays
  // normal although its workspace is not in front.
  EXPECT_TRUE(windows_.overlayWindow(12));
  EXPECT_FALSE(windows_.isNormalWindow(12));
  EXPECT_TRUE(windows_.isNormalWindow(5));
  EXPECT_EQ(windows_.title(5), "todo.md – Editor");
  EXPECT_EQ(windows_.windowPid(99), std::nullopt);
  EXPECT_EQ(windows_.title(99), std::nullopt);
  EXPECT_FALSE(windows_.isNormalWindow(99));
}

// The command for 99 is sent as well, so the failure comes from sway's reply with success false
// and not from a lookup beforehand.
TEST_F(SwayWindowsTest, BringingAWindowBackFocusesItsContainerAndAGoneOneFails) {
  EXPECT_TRUE(windows_.activate(5));
  EXPECT_FALSE(windows_.activate(99));
  EXPECT_EQ(sway_.commands(), (std::vector<std::string>{"[con_id=5] focus", "[con_id=99] focus"}));
}

// Each mode makes three failing calls and expects one line. The good answer at the end of a round
// ends the outage, so the next mode has to be logged anew.
TEST_F(SwayWindowsTest, ASocketThatHangsOrAnswersGarbageGivesNoWindowsSaidOnceAndIsConnectedAnew) {
  for (const auto mode : {FakeSway::Mode::silent, FakeSway::Mode::garbage, FakeSway::Mode::notIpc}) {
    SCOPED_TRACE(static_cast<int>(mode));
    log_.clear();
    sway_.mode = mode;
    EXPECT_EQ(windows_.frontmost(), std::nullopt);
    EXPECT_TRUE(windows_.list(101).empty());
    EXPECT_FALSE(windows_.activate(5));
    ASSERT_EQ(log_.size(), 1u) << ::testing::PrintToString(log_);
    EXPECT_EQ(log_.front().rfind("windows on sway unavailable: ", 0), 0u) << log_.front();

    sway_.mode = FakeSway::Mode::tree;
    // Taken after the last failing call, so that a rise can only come from the reading that
    // follows.
    const int before = sway_.connections();
    const auto front = windows_.frontmost();
    ASSERT_TRUE(front) << "sway answers again";
    EXPECT_EQ(front->pid, 202);
    // After silence or bytes without a header, a late or leftover answer could be taken for the
    // next one, so a new connection is required. Garbage came in a complete message, so the old
    // connection may be kept and nothing is demanded.
    if (mode != FakeSway::Mode::garbage) EXPECT_GT(sway_.connections(), before) << "a broken connection is made anew";
  }
}

// Here connecting itself fails, as no socket exists at the path. Three calls still give one line,
// and it must name the path so that a reader of the log can tell which socket was tried.
TEST(SwayWindows, NoSocketGivesNoWindowsSaidOnce) {
  std::vector<std::string> log;
  SwayWindows windows("/nonexistent/sway-ipc.sock", [&](std::string_view l) { log.emplace_back(l); });
  EXPECT_EQ(windows.frontmost(), std::nullopt);
  EXPECT_TRUE(windows.runningApps(0).empty());
  EXPECT_FALSE(windows.activate(1));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log.front().find("/nonexistent/sway-ipc.sock"), std::string::npos) << log.front();
}

}  // namespace
}  // namespace quindle::app
