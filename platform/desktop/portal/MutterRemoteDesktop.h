// GNOME's own remote-desktop API (org.gnome.Mutter.RemoteDesktop on the session bus): a session that
// sends keysyms, found by GNOME on its active layout. It needs no dialog, but GNOME shows its
// screen-sharing indicator while a session runs, so the application uses it only when the settings file
// asks for it. One session is made at open and kept.
//
// Thread rules: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/desktop/wayland/VirtualKeyboard.h"

struct _GDBusConnection;

namespace quindle::platform::desktop::portal {

class MutterRemoteDesktop {
 public:
  // A started session on the bus at `busAddress`; nullptr with `why` when GNOME offers none.
  [[nodiscard]] static std::unique_ptr<MutterRemoteDesktop> open(const std::string& busAddress, std::string& why);
  ~MutterRemoteDesktop();
  MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
  MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

  bool type(const wayland::KeyChord& chord, std::string& why);
  // One key down or up, left so: a key held as a user holds it.
  bool key(std::uint32_t keysym, bool pressed, std::string& why);

 private:
  MutterRemoteDesktop() = default;
  std::shared_ptr<_GDBusConnection> bus_;
  std::string session_;
};

}  // namespace quindle::platform::desktop::portal
