// One connection to an X display, owned by one thread. Opening names the display explicitly: the
// application passes its DISPLAY, the tests the display of their own test desktop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

// Xlib's Display, declared here so that this header does not bring in Xlib and its macros.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace quindle::platform::desktop::x11 {

class X11Connection {
 public:
  // The connection to `name` (":1"), or nullptr with `why` saying what failed. An empty name fails.
  [[nodiscard]] static std::unique_ptr<X11Connection> open(const std::string& name, std::string& why);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  [[nodiscard]] _XDisplay* display() const { return display_.get(); }
  [[nodiscard]] unsigned long root() const;
  // The socket to watch for readability; -1 once the connection is lost.
  [[nodiscard]] int fd() const;
  // False once the server has gone away; every call then returns at once without effect.
  [[nodiscard]] bool alive() const { return !dead_.load(); }
  [[nodiscard]] const std::string& name() const { return name_; }

  [[nodiscard]] unsigned long atom(std::string_view name) const;
  // The window owning selection `name` (e.g. "_NET_SYSTEM_TRAY_S0"), 0 when none.
  [[nodiscard]] unsigned long selectionOwner(std::string_view name) const;
  // Waits until the server has handled every request sent so far.
  void roundTrip() const;

 private:
  X11Connection() = default;
  struct Closer {
    void operator()(_XDisplay* d) const;
  };

  std::string name_;
  std::unique_ptr<_XDisplay, Closer> display_;
  std::atomic<bool> dead_{false};
};

}  // namespace quindle::platform::desktop::x11
