// The running instance's door for later starts: a local socket named after the bundle id and the uid. A
// later start sends "activate" and goes; the running instance then shows itself. Anything else that arrives
// is ignored. Qt (QLocalServer, QLocalSocket); main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLocalServer;

namespace quindle::app {

// What the channel reads from one connection: lines of at most kMaxRequest - 1 bytes (a longer line is
// taken in pieces of that length), each trimmed of white space; an "activate" line asks for the window.
// More than kMaxRequest bytes waiting without a line break end the connection. Plain data.
class InstanceRequests {
 public:
  // Longer than any request; a peer that sends more without a line break is cut off.
  static constexpr std::size_t kMaxRequest = 64;
  // Takes the bytes that arrived; the number of "activate" lines they completed.
  [[nodiscard]] int take(std::string_view bytes);
  // True when the connection is to be dropped.
  [[nodiscard]] bool overflowing() const { return waiting_.size() > kMaxRequest; }

 private:
  std::string waiting_;
};

class InstanceChannel {
 public:
  static constexpr const char* kActivate = "activate";

  // Listens on `name`, taking over a socket a killed instance left behind (the caller holds the instance
  // lock, so no live instance owns it). `onActivate` runs on the main loop for every "activate".
  InstanceChannel(const std::string& name, std::function<void()> onActivate);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  [[nodiscard]] bool listening() const;

  // "<runtime folder>/<bundle id>-<uid>.socket".
  [[nodiscard]] static std::string defaultName();
  // Sends "activate" to the instance listening on `name`; false when none answered within `timeoutMs`.
  static bool activate(const std::string& name, int timeoutMs = 1000);

 private:
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onActivate_;
};

}  // namespace quindle::app
