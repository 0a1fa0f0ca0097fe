// The bindings sway runs, as its IPC reports them to a subscribed connection of our own: how a key bound
// by SwayKeyBindings reaches the application. The owner's event loop watches fd() and reads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/wayland/SwayIpc.h"

namespace quindle::platform::desktop::wayland {

class SwayBindingEvents {
 public:
  // Subscribes to the binding events on the socket at `path`; nullptr with `why` filled.
  [[nodiscard]] static std::unique_ptr<SwayBindingEvents> subscribe(const std::string& path, std::string& why);

  [[nodiscard]] int fd() const { return ipc_->fd(); }
  // The actions of our bindings run since the last call, in order, waiting at most `timeout` for the
  // first event; nullopt with `why` filled once sway has closed the socket.
  [[nodiscard]] std::optional<std::vector<std::string>> read(std::chrono::milliseconds timeout, std::string& why);

 private:
  explicit SwayBindingEvents(std::unique_ptr<SwayIpc> ipc) : ipc_(std::move(ipc)) {}
  std::unique_ptr<SwayIpc> ipc_;
};

}  // namespace quindle::platform::desktop::wayland
