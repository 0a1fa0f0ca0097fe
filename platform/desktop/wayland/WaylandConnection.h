// One connection to a Wayland compositor, owned by one thread: the globals it offers, the seat, and the
// event loop's two halves (the socket to watch, and reading and dispatching what arrived). Opening names
// the display explicitly: the application passes its WAYLAND_DISPLAY, the tests their compositor's socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libwayland-client's types, declared so that this header does not bring in its headers.
struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

namespace quindle::platform::desktop::wayland {

// A global object the compositor offers: its interface name, version and registry name.
struct WaylandGlobal {
  std::string interface;
  std::uint32_t version = 0;
  std::uint32_t name = 0;
};

class WaylandConnection {
 public:
  // The connection to `display` (a socket name in XDG_RUNTIME_DIR, or a full path), with the globals
  // listed; nullptr with `why` saying what failed. An empty name fails: callers pass WAYLAND_DISPLAY.
  [[nodiscard]] static std::unique_ptr<WaylandConnection> open(const std::string& display, std::string& why);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  [[nodiscard]] const std::vector<WaylandGlobal>& globals() const { return globals_; }
  // The global offering `interface`, or nullopt.
  [[nodiscard]] std::optional<WaylandGlobal> global(std::string_view interface) const;
  // Binds the global offering `interface` at the lower of `version` and the compositor's; nullptr when
  // it is not offered. The caller owns the proxy.
  [[nodiscard]] void* bind(const wl_interface& interface, std::uint32_t version) const;
  // The first seat (bound once); nullptr when the compositor offers none.
  [[nodiscard]] wl_seat* seat();

  [[nodiscard]] wl_display* display() const { return display_; }
  // The socket to watch for readability.
  [[nodiscard]] int fd() const;
  // Sends what is queued, waits up to `timeout` for events and dispatches them; false once the
  // connection is broken (the compositor went away), after which every call returns false at once.
  bool dispatch(std::chrono::milliseconds timeout);
  // Dispatches the events already read, without waiting.
  bool dispatchPending();
  // Waits until the compositor has handled every request sent so far (and their events are dispatched).
  bool roundtrip();
  bool flush();
  [[nodiscard]] bool broken() const;

 private:
  WaylandConnection() = default;
  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<WaylandGlobal> globals_;
};

}  // namespace quindle::platform::desktop::wayland
