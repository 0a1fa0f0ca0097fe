// The running instance's door for later starts: a local socket named after the bundle id and the uid. A
// later start sends "activate" and goes; the running instance then shows itself. "quindle --key ACTION"
// sends "key ACTION", a key a compositor binding saw ("hold-press", "hot-key", ...), for compositors whose
// bindings can only run a command. Anything else that arrives is ignored. Qt (QLocalServer, QLocalSocket);
// main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLocalServer;

namespace quindle::app {

// What the channel reads from one connection: lines of at most kMaxRequest - 1 bytes (a longer line is
// taken in pieces of that length), each trimmed of white space; an "activate" line asks for the window, a
// "key ACTION" line (ACTION of lower-case letters, digits and dashes) hands over a key.
// More than kMaxRequest bytes waiting without a line break end the connection. Plain data.
class InstanceRequests {
 public:
  // Longer than any request; a peer that sends more without a line break is cut off.
  static constexpr std::size_t kMaxRequest = 64;
  // Takes the bytes that arrived; the number of "activate" lines they completed.
  [[nodiscard]] int take(std::string_view bytes);
  // True when the connection is to be dropped.
  [[nodiscard]] bool overflowing() const { return waiting_.size() > kMaxRequest; }
  // The actions of the "key" lines taken so far, in order; handed out once.
  [[nodiscard]] std::vector<std::string> takeKeys() { return std::exchange(keys_, {}); }

 private:
  std::string waiting_;
  std::vector<std::string> keys_;
};

class InstanceChannel {
 public:
  static constexpr const char* kActivate = "activate";
  static constexpr std::string_view kKeyPrefix = "key ";

  // Listens on `name`, taking over a socket a killed instance left behind (the caller holds the instance
  // lock, so no live instance owns it). `onActivate` runs on the main loop for every "activate".
  InstanceChannel(const std::string& name, std::function<void()> onActivate);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  [[nodiscard]] bool listening() const;
  // Runs on the main loop for every "key ACTION", with the action.
  std::function<void(const std::string&)> onKey;

  // "<runtime folder>/<bundle id>-<uid>.socket".
  [[nodiscard]] static std::string defaultName();
  // Sends "activate" to the instance listening on `name`; false when none answered within `timeoutMs`.
  static bool activate(const std::string& name, int timeoutMs = 1000);
  // Sends "key `action`" the same way.
  static bool sendKey(const std::string& name, const std::string& action, int timeoutMs = 1000);

 private:
  static bool send(const std::string& name, const std::string& line, int timeoutMs);
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onActivate_;
};

}  // namespace quindle::app
