// The SelectionRequest events another client sends the owner of a selection, read from the X server's
// events as the toolkit that owns the connection hands them on (its native event filter), and the atoms
// to compare them with. How the application sees that the desktop has taken up a clipboard it just put:
// GNOME's compositor, which hands the X11 clipboard on to native windows, reads the new owner's text as
// soon as it has taken the new owner up.
#pragma once

#include <cstdint>
#include <optional>

namespace quindle::platform::desktop::x11 {

struct SelectionRequest {
  std::uint32_t selection = 0;  // atoms
  std::uint32_t target = 0;
  std::uint32_t requestor = 0;  // the asking client's window
};

// `event` is one event of the X protocol (an xcb_generic_event_t); the request when it is one.
[[nodiscard]] std::optional<SelectionRequest> selectionRequestOf(const void* event);

// The atom named `name` on `connection` (an xcb_connection_t the toolkit owns); 0 when it cannot be had.
[[nodiscard]] std::uint32_t atomOn(void* connection, const char* name);

}  // namespace quindle::platform::desktop::x11
