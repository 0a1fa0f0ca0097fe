#include "platform/desktop/wayland/HyprlandSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quindle::platform::desktop::wayland {

std::optional<std::string> hyprlandRequest(const std::string& socket, const std::string& text,
                                           std::chrono::milliseconds limit, std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.empty() || socket.size() >= sizeof address.sun_path) {
    why = "no Hyprland command socket";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    why = "cannot connect to Hyprland's socket " + socket + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> reply;
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
    // The reply ends when Hyprland closes the connection.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) reply = got;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
      if (got.size() > kLargestHyprlandReply) break;
    }
  }
  ::close(fd);
  if (!reply) why = "Hyprland did not answer on " + socket;
  return reply;
}

}  // namespace quindle::platform::desktop::wayland
