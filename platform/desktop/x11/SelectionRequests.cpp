#include "platform/desktop/x11/SelectionRequests.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quindle::platform::desktop::x11 {

std::optional<SelectionRequest> selectionRequestOf(const void* event) {
  if (event == nullptr) return std::nullopt;
  const auto* generic = static_cast<const xcb_generic_event_t*>(event);
  // The high bit marks an event another client sent; a SelectionRequest comes from the server itself.
  if ((generic->response_type & 0x7f) != XCB_SELECTION_REQUEST) return std::nullopt;
  const auto* request = static_cast<const xcb_selection_request_event_t*>(event);
  return SelectionRequest{.selection = request->selection, .target = request->target, .requestor = request->requestor};
}

std::uint32_t atomOn(void* connection, const char* name) {
  if (connection == nullptr || name == nullptr) return 0;
  auto* xcb = static_cast<xcb_connection_t*>(connection);
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return 0;
  const std::uint32_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace quindle::platform::desktop::x11
