// Pasting through the desktop's RemoteDesktop portal: a session with the keyboard only, kept with
// persist_mode 2 so that the permission, once given in the desktop's dialog, is restored from a token at
// every later start without asking. Keys are sent as keysyms: the desktop finds them on its layout.
//
// Thread rules: start() from any thread, its callback on the portal's bus thread; type() from any thread
// but the bus thread (it waits for the calls).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/portal/PortalBus.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"

namespace quindle::platform::desktop::portal {

class RemoteDesktopPortal {
 public:
  [[nodiscard]] static std::unique_ptr<RemoteDesktopPortal> open(const std::string& busAddress, std::string& why);
  ~RemoteDesktopPortal();
  RemoteDesktopPortal(const RemoteDesktopPortal&) = delete;
  RemoteDesktopPortal& operator=(const RemoteDesktopPortal&) = delete;

  // ok, the token to store for the next start (empty when the desktop gave none), or why not.
  using Started = std::function<void(bool ok, std::string restoreToken, std::string why)>;
  // Opens the session, restoring the permission from `restoreToken` when it is not empty; a token the
  // desktop no longer takes is dropped and the user asked again, once.
  void start(const std::string& restoreToken, Started done);
  [[nodiscard]] bool started() const { return started_; }
  // Sends `chord`'s keysyms and waits until the portal took them; false with `why` before start() or
  // when a call fails.
  bool type(const wayland::KeyChord& chord, std::string& why);

 private:
  RemoteDesktopPortal() = default;
  void attempt(const std::string& restoreToken, bool retry, Started done);

  std::unique_ptr<PortalBus> bus_;
  std::string session_;  // bus thread
  std::atomic<bool> started_{false};
};

}  // namespace quindle::platform::desktop::portal
