// The running instance's door for later starts: a local socket named after the bundle id and the uid. A
// later start sends "activate" and goes; the running instance then shows itself. "quindle --key ACTION"
// sends "key ACTION", a key a compositor binding saw ("hold-press", "hot-key", ...), for compositors whose
// bindings can only run a command. Anything else that arrives is ignored.
//
// Whatever a peer does, the door costs the process a fixed handful of descriptors and little time: at most
// kMaxConnections connections are open at once (the others wait in the kernel's queue, which costs this
// process nothing; when one waits and all are taken, the oldest gives way), each is closed once its request
// is read, after kIdle without one, or when it sends more than a request's length; a burst of "activate" shows the
// window once (ActivationBurst). The sound server, the engine helper and the model files keep their descriptors however
// many peers knock. Qt (QLocalServer, QLocalSocket); main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/entry/ActivationBurst.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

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
  // Whether a whole line has been taken: the peer's request is in.
  [[nodiscard]] bool answered() const { return lines_ > 0; }
  // The actions of the "key" lines taken so far, in order; handed out once.
  [[nodiscard]] std::vector<std::string> takeKeys() { return std::exchange(keys_, {}); }

 private:
  std::string waiting_;
  std::vector<std::string> keys_;
  std::size_t lines_ = 0;
};

class InstanceChannel {
 public:
  static constexpr const char* kActivate = "activate";
  static constexpr std::string_view kKeyPrefix = "key ";
  // Connections open at once; a later start needs one, briefly.
  static constexpr int kMaxConnections = 8;
  // Connections the server accepts ahead of us; with kMaxConnections and the listening socket, the door's
  // whole budget of descriptors.
  static constexpr int kMaxWaiting = 4;
  // How long a connection may stay open without a whole request.
  static constexpr std::chrono::milliseconds kIdle{1000};
  // The pace at which a burst's ticker looks whether the main loop was held up.
  static constexpr std::chrono::milliseconds kTick{100};

  // Listens on `name`, taking over a socket a killed instance left behind (the caller holds the instance
  // lock, so no live instance owns it). `onActivate` runs on the main loop for the first "activate" of a
  // burst (ActivationBurst); the rest of a burst is counted in the log.
  InstanceChannel(const std::string& name, std::function<void()> onActivate);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  [[nodiscard]] bool listening() const;
  // Connections open now.
  [[nodiscard]] std::size_t open() const { return connections_.size(); }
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
  // Takes waiting connections while fewer than kMaxConnections are open.
  void admit();
  void serve(QLocalSocket* socket);
  void end(QLocalSocket* socket);
  void activated();

  // How long the main loop was held up since the last "activate": the loop's lateness for its ticker.
  [[nodiscard]] ActivationBurst::Clock::duration deafSinceLastRequest(ActivationBurst::Clock::time_point now);
  // Adds how much later than kTick after the last look `now` is to the time the loop was held up.
  void countLateness(ActivationBurst::Clock::time_point now);
  void tick();

  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onActivate_;
  ActivationBurst burst_;
  // Runs every kTick from a burst's first request until kCalm after its last; how late it comes is time in
  // which requests could not be read.
  std::unique_ptr<QTimer> ticker_;
  ActivationBurst::Clock::time_point lastTick_{};
  ActivationBurst::Clock::time_point lastRequest_{};
  ActivationBurst::Clock::duration deaf_{};
  std::vector<QLocalSocket*> connections_;  // open, oldest first; owned by the server
};

}  // namespace quindle::app
