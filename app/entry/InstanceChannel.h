// The running instance's door for later starts: a local socket named after the bundle id and the uid. A
// later start sends "activate" and goes; the running instance then shows itself. Anything else that arrives
// is ignored. Qt (QLocalServer, QLocalSocket); main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace quindle::app {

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
