// Hyprland's bindings against a fake command socket (Hyprland is not in Debian 12): the requests hyprctl
// would send, the user's own binding kept, a refusal named, and a socket that goes away.
#include "platform/desktop/wayland/HyprlandKeyBindings.h"

#include "tests/support/TempFolder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace quindle::platform::desktop::wayland {
namespace {

// Answers each connection's one request as Hyprland would, and keeps the requests.
class FakeHyprland {
 public:
  explicit FakeHyprland(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHyprland() { stop(); }
  void stop() {
    if (!running_.exchange(false)) return;
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      const std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      std::string reply = "ok";
      if (request == "j/binds") {
        reply = R"([{"locked":false,"mouse":false,"release":false,"repeat":false,"modmask":12,"submap":"",)"
                R"("key":"period","keycode":0,"dispatcher":"exec","arg":"their-own-thing"}])";
      } else if (request.find("NoSuchKey") != std::string::npos) {
        reply = "Invalid key";
      }
      (void)!::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  std::string path_;
  int fd_ = -1;
  std::atomic<bool> running_{true};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

std::string keyCommand(const std::string& action) { return "quindle --key " + action; }

TEST(HyprlandKeyBindings, WritesCombinationsAndModifierMasksAsHyprlandDoes) {
  EXPECT_EQ(HyprlandKeyBindings::hyprlandKeys("Ctrl+Alt+period"), "ALT CTRL,period");
  EXPECT_EQ(HyprlandKeyBindings::hyprlandKeys("Control_R"), ",Control_R");
  EXPECT_EQ(HyprlandKeyBindings::modifierMask("Ctrl+Alt+period"), 12u);
  EXPECT_EQ(HyprlandKeyBindings::modifierMask("Super+Shift+v"), 65u);
  EXPECT_EQ(HyprlandKeyBindings::modifierMask("Escape"), 0u);
  EXPECT_EQ(HyprlandKeyBindings::hyprlandKeys(CompositorBinding{"Ctrl+Alt+60", false, "hot-key", true}),
            "ALT CTRL,code:60");
}

TEST(HyprlandKeyBindings, BindsKeepsTheUsersOwnNamesRefusalsAndUnbindsOnTheWayOut) {
  testing::TempFolder folder;
  const std::string socket = (folder.path() / ".socket.sock").string();
  FakeHyprland hyprland(socket);
  {
    HyprlandKeyBindings bindings(socket, keyCommand);
    const auto refused = bindings.add({{"Ctrl+Alt+period", false, "toggle"},
                                       {"Ctrl+Alt+minus", false, "toggle"},
                                       {"Control_R", false, "hold-press"},
                                       {"Control_R", true, "hold-release"},
                                       {"NoSuchKey", false, "never"}});
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].keys, "Ctrl+Alt+period");
    EXPECT_NE(refused[0].why.find("keeps your binding"), std::string::npos);
    EXPECT_EQ(refused[1].keys, "NoSuchKey");
    EXPECT_NE(refused[1].why.find("Invalid key"), std::string::npos) << refused[1].why;
    EXPECT_EQ(bindings.added().size(), 3u);
  }
  const auto requests = hyprland.requests();
  const std::vector<std::string> want = {
      "j/binds",
      "keyword bind ALT CTRL,minus,exec,quindle --key toggle",
      "keyword bind ,Control_R,exec,quindle --key hold-press",
      "keyword bindr ,Control_R,exec,quindle --key hold-release",
      "keyword bind ,NoSuchKey,exec,quindle --key never",
      "keyword unbind ALT CTRL,minus",
      "keyword unbind ,Control_R",
      "keyword bindr ,Control_R,exec,quindle --key hold-release",  // the twin comes back
      "keyword unbind ,Control_R",
  };
  EXPECT_EQ(requests, want);
}

TEST(HyprlandKeyBindings, ASocketThatGoesAwayFailsWithAReason) {
  testing::TempFolder folder;
  const std::string socket = (folder.path() / ".socket.sock").string();
  FakeHyprland hyprland(socket);
  HyprlandKeyBindings bindings(socket, keyCommand);
  EXPECT_TRUE(bindings.add({{"Ctrl+Alt+comma", false, "toggle"}}).empty());
  hyprland.stop();
  const auto refused = bindings.add({{"Ctrl+Alt+minus", false, "toggle"}});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].why.find(socket), std::string::npos) << refused[0].why;
  EXPECT_FALSE(bindings.removeAll());
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
