// A client of sway's IPC socket (the i3 protocol: "i3-ipc", a 32-bit length and type, a JSON payload):
// commands such as bindsym, the tree with the focused window, the loaded configuration. Owned by one
// thread. A compositor that closes the socket mid-session fails every later call with a reason; nothing
// waits longer than the reply time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quindle::platform::desktop::wayland {

// One command's outcome, as sway reports it.
struct SwayCommandResult {
  bool success = false;
  std::string error;  // sway's own words when it failed
};

// The window with the keyboard focus, as sway's tree shows it.
struct SwayFocus {
  std::string appId;     // a Wayland client's app id; empty for an X11 window
  std::string x11Class;  // an XWayland window's WM_CLASS class
  std::string x11Instance;
  std::string title;
  int pid = 0;
  bool xwayland = false;
};

class SwayIpc {
 public:
  enum Type : std::uint32_t { runCommand = 0, subscribe = 2, getTree = 4, getVersion = 7, getConfig = 9 };
  // An event's type: the high bit set, the event's number below it (binding = 5).
  static constexpr std::uint32_t kBindingEvent = 0x80000005u;

  struct Message {
    std::uint32_t type = 0;
    std::string payload;
  };

  // Connects to the socket at `path` (SWAYSOCK); nullptr with `why` filled.
  [[nodiscard]] static std::unique_ptr<SwayIpc> connect(const std::string& path, std::string& why);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Sends one message and returns the reply's payload; nullopt with `why` filled when the socket is
  // closed or no reply comes within the time limit (the connection is then unusable).
  [[nodiscard]] std::optional<std::string> request(Type type, const std::string& payload, std::string& why);
  // Runs `commands` (one or several, separated by ';'), one result each.
  [[nodiscard]] std::optional<std::vector<SwayCommandResult>> run(const std::string& commands, std::string& why);
  // The focused window; nullopt when none has the focus or sway does not answer.
  [[nodiscard]] std::optional<SwayFocus> focused(std::string& why);
  // The text of the configuration file sway loaded.
  [[nodiscard]] std::optional<std::string> config(std::string& why);
  [[nodiscard]] bool broken() const { return fd_ < 0; }
  // The process at the other end of the socket (sway's); 0 when the system does not say.
  [[nodiscard]] int peerPid() const;
  // The socket, to watch for events once subscribed; -1 once closed.
  [[nodiscard]] int fd() const { return fd_; }
  // The next message (an event, once subscribed), waiting at most `timeout` for it to begin; nullopt
  // when none began in time (`why` empty) or the socket closed (`why` filled, the connection unusable).
  [[nodiscard]] std::optional<Message> next(std::chrono::milliseconds timeout, std::string& why);

  std::chrono::milliseconds replyLimit{2000};

 private:
  SwayIpc() = default;
  bool writeAll(const std::string& bytes);
  bool readAll(char* into, std::size_t size);
  void close();

  int fd_ = -1;
};

}  // namespace quindle::platform::desktop::wayland
