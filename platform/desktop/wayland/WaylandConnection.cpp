/*
 * Wraps a libwayland client connection: open() connects and collects the compositor's globals
 * through registry callbacks, and bind() turns an entry of that list into a proxy. The list stays
 * current only while events are dispatched, since removals and additions arrive as events too.
 * Calls that send or read check for a broken connection first and then report false.
 */
#include "platform/desktop/wayland/WaylandConnection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>

namespace quindle::platform::desktop::wayland {

std::unique_ptr<WaylandConnection> WaylandConnection::open(const std::string& display, std::string& why) {
  if (display.empty()) {
    why = "no Wayland display named (WAYLAND_DISPLAY is not set)";
    return nullptr;
  }
  std::unique_ptr<WaylandConnection> c(new WaylandConnection);
  c->display_ = wl_display_connect(display.c_str());
  if (c->display_ == nullptr) {
    why = "cannot connect to the Wayland display " + display;
    return nullptr;
  }
  c->registry_ = wl_display_get_registry(c->display_);
  // Static because libwayland keeps the pointer to the listener, not a copy. It must be added
  // before the round trip below, which delivers the globals to it.
  static const wl_registry_listener listener = {
      .global = &WaylandConnection::onGlobal,
      .global_remove = &WaylandConnection::onGlobalRemove,
  };
  wl_registry_add_listener(c->registry_, &listener, c.get());
  if (wl_display_roundtrip(c->display_) < 0) {
    why = "the Wayland display " + display + " closed the connection while listing its globals";
    return nullptr;
  }
  return c;
}

// Proxies go before the display they belong to. The null checks let open() drop a connection that
// got only part of the way.
WaylandConnection::~WaylandConnection() {
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void WaylandConnection::onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                                 std::uint32_t version) {
  static_cast<WaylandConnection*>(data)->globals_.push_back({interface, version, name});
}

// Matched by registry name, which is unique, because several globals can share one interface.
void WaylandConnection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& globals = static_cast<WaylandConnection*>(data)->globals_;
  std::erase_if(globals, [name](const WaylandGlobal& g) { return g.name == name; });
}

std::optional<WaylandGlobal> WaylandConnection::global(std::string_view interface) const {
  for (const auto& g : globals_) {
    if (g.interface == interface) return g;
  }
  return std::nullopt;
}

void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t version) const {
  const auto g = global(interface.name);
  if (!g) return nullptr;
  // The lower version wins: asking for 5 where 3 is offered binds 3, and asking for 1 where 7 is
  // offered binds 1.
  return wl_registry_bind(registry_, g->name, &interface, std::min(version, g->version));
}

wl_seat* WaylandConnection::seat() {
  // Only a successful bind is kept; without a seat the next call looks again.
  if (seat_ == nullptr) seat_ = static_cast<wl_seat*>(bind(wl_seat_interface, 1));
  return seat_;
}

int WaylandConnection::fd() const { return wl_display_get_fd(display_); }

bool WaylandConnection::broken() const { return wl_display_get_error(display_) != 0; }

bool WaylandConnection::flush() {
  if (broken()) return false;
  // A full socket (EAGAIN) keeps the rest queued for the next flush; that is no failure.
  return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

bool WaylandConnection::dispatchPending() { return !broken() && wl_display_dispatch_pending(display_) >= 0; }

bool WaylandConnection::dispatch(std::chrono::milliseconds timeout) {
  if (broken()) return false;
  // Reading may be prepared only with an empty event queue, so events already queued are
  // dispatched first.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  // Requests must leave before the wait, or the compositor could not answer them.
  flush();
  pollfd p{fd(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    // A prepared read has to be either carried out or cancelled. A timeout counts as success, a
    // failed poll does not.
    wl_display_cancel_read(display_);
    return ready == 0;
  }
  if (wl_display_read_events(display_) < 0) return false;
  // Reading only queues the events; this runs their handlers, on the calling thread.
  return wl_display_dispatch_pending(display_) >= 0;
}

bool WaylandConnection::roundtrip() { return !broken() && wl_display_roundtrip(display_) >= 0; }

}  // namespace quindle::platform::desktop::wayland
