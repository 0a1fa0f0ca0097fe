/*
 * Speaks the IPC protocol over one blocking Unix socket. A request is written as a header and
 * payload, and its reply is read in two steps: the fixed header, which gives the length, then the
 * payload. run, focused and config build on request and parse the JSON it returns, while next
 * reads messages that sway sends unasked after a subscription. After a failed or malformed
 * exchange the socket is closed, because the position in the byte stream is no longer known; fd_
 * is then -1 and later calls fail at once with a reason.
 */
#include "platform/desktop/wayland/SwayIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/desktop/wayland/SwayWindowTree.h"
#include "platform/foundation/json/Json.h"

namespace quindle::platform::desktop::wayland {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The magic has no terminating NUL, so the header is 6 + 4 + 4 = 14 bytes.
constexpr std::size_t kHeader = sizeof kMagic + 8;
// A reply larger than this is no reply of sway's (a tree of thousands of windows stays far below).
constexpr std::uint32_t kLargestReply = 64u << 20;

}  // namespace

std::unique_ptr<SwayIpc> SwayIpc::connect(const std::string& path, std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit together with its terminating NUL, which the copy below includes; a path
  // exactly as long as sun_path is already refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    why = path.empty() ? "no sway IPC socket (SWAYSOCK is not set)" : "the sway IPC socket path is too long";
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::unique_ptr<SwayIpc> ipc(new SwayIpc);
  // Close-on-exec keeps the socket out of programs this process starts.
  ipc->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ipc->fd_ < 0 || ::connect(ipc->fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why = "cannot connect to sway's IPC socket " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return ipc;
}

SwayIpc::~SwayIpc() { close(); }

// The kernel supplies these credentials for a connected Unix socket, so no message to sway is
// needed.
int SwayIpc::peerPid() const {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return 0;
  return static_cast<int>(peer.pid);
}

// Setting fd_ to -1 makes a second call harmless, such as the destructor's after a failed request,
// and it is what broken() tests.
void SwayIpc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SwayIpc::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, writing after sway has closed its end would raise SIGPIPE, which by
    // default ends the process. send may also take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SwayIpc::readAll(char* into, std::size_t size) {
  // One deadline covers the whole read, so bytes that trickle in do not extend it. Header and
  // payload are separate calls, each with its own replyLimit.
  const auto deadline = std::chrono::steady_clock::now() + replyLimit;
  std::size_t done = 0;
  while (done < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one left counts as time up. A size
    // of 0, as for an empty payload, never gets here and succeeds at once.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd_, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> SwayIpc::request(Type type, const std::string& payload, std::string& why) {
  if (fd_ < 0) {
    why = "sway's IPC connection is closed";
    return std::nullopt;
  }
  std::string message(kMagic, sizeof kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto kind = static_cast<std::uint32_t>(type);
  // Both numbers go out in the machine's own byte order, as the protocol wants. A payload of 10
  // bytes makes a message of 24.
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&kind), 4);
  message += payload;
  char header[kHeader];
  if (!writeAll(message) || !readAll(header, kHeader)) {
    // A reply that came after the time limit would otherwise be read as the answer to the next
    // request.
    close();
    why = "sway closed its IPC socket or did not answer";
    return std::nullopt;
  }
  std::uint32_t replyLength = 0, replyType = 0;
  std::memcpy(&replyLength, header + sizeof kMagic, 4);
  std::memcpy(&replyType, header + sizeof kMagic + 4, 4);
  // The length is checked before memory is set aside for it. The type must match the request's, so
  // an event arriving on a subscribed connection in place of the reply ends the connection here.
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || replyType != kind || replyLength > kLargestReply) {
    close();
    why = "sway's IPC socket answered with something that is no reply";
    return std::nullopt;
  }
  std::string reply(replyLength, '\0');
  if (!readAll(reply.data(), reply.size())) {
    close();
    why = "sway closed its IPC socket mid-reply";
    return std::nullopt;
  }
  return reply;
}

std::optional<SwayIpc::Message> SwayIpc::next(std::chrono::milliseconds timeout, std::string& why) {
  // Clearing the reason lets the caller tell a mere timeout, where it stays empty and the
  // connection remains usable, from a closed socket.
  why.clear();
  if (fd_ < 0) {
    why = "sway's IPC connection is closed";
    return std::nullopt;
  }
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  // A closed peer also makes poll return a ready socket; the header read below then meets the end
  // of the stream and reports it.
  if (ready == 0) return std::nullopt;
  char header[kHeader];
  Message message;
  // The timeout covers only the wait for the first byte. Once a message has begun, header and
  // payload are read under replyLimit.
  if (ready < 0 || !readAll(header, kHeader)) {
    close();
    why = "sway closed its IPC socket";
    return std::nullopt;
  }
  std::uint32_t length = 0;
  std::memcpy(&length, header + sizeof kMagic, 4);
  std::memcpy(&message.type, header + sizeof kMagic + 4, 4);
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || length > kLargestReply) {
    close();
    why = "sway's IPC socket sent something that is no message";
    return std::nullopt;
  }
  message.payload.assign(length, '\0');
  if (!readAll(message.payload.data(), length)) {
    close();
    why = "sway closed its IPC socket mid-message";
    return std::nullopt;
  }
  return message;
}

// A value means that sway answered, not that the commands worked: each result has to be looked at
// for that.
std::optional<std::vector<SwayCommandResult>> SwayIpc::run(const std::string& commands, std::string& why) {
  const auto reply = request(runCommand, commands, why);
  if (!reply) return std::nullopt;
  // With exceptions switched off, invalid JSON gives a discarded value, which is no array and so
  // ends in the error below.
  const auto results = nlohmann::json::parse(*reply, nullptr, false);
  if (!results.is_array()) {
    why = "sway answered a command with something other than a list of results";
    return std::nullopt;
  }
  std::vector<SwayCommandResult> out;
  for (const auto& r : results) {
    if (!r.is_object()) continue;
    SwayCommandResult result;
    const auto success = r.find("success");
    // A result with the field missing or not a boolean counts as a failure.
    result.success = success != r.end() && success->is_boolean() && success->get<bool>();
    if (r.contains("error") && r["error"].is_string()) result.error = r["error"].get<std::string>();
    out.push_back(std::move(result));
  }
  return out;
}

std::optional<SwayFocus> SwayIpc::focused(std::string& why) {
  const auto reply = request(getTree, "", why);
  if (!reply) return std::nullopt;
  for (const SwayWindow& w : swayWindows(*reply)) {
    // The first window marked as focused is taken; with none, why is filled although the
    // connection is still good.
    if (!w.focused) continue;
    return SwayFocus{w.appId, w.x11Class, w.x11Instance, w.title, w.pid, w.xwayland};
  }
  why = "no window has the focus";
  return std::nullopt;
}

std::optional<std::string> SwayIpc::config(std::string& why) {
  const auto reply = request(getConfig, "", why);
  if (!reply) return std::nullopt;
  const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("config") || !parsed["config"].is_string()) {
    why = "sway answered get_config without a configuration";
    return std::nullopt;
  }
  return parsed["config"].get<std::string>();
}

}  // namespace quindle::platform::desktop::wayland
