// Whether the login session is locked or in the background, as logind says (LockedHint, Active): keys
// are never typed into a locked screen or a session the user has switched away from.
#pragma once

#include <string>

namespace quindle::platform::desktop {

struct SessionState {
  bool known = false;  // logind answered; when not, nothing is known and typing is not held back
  bool locked = false;
  bool active = true;

  [[nodiscard]] bool typingAllowed() const { return !known || (!locked && active); }
};

// The state of the session `sessionId` (XDG_SESSION_ID; empty: the caller's own) from logind on the
// system bus at `busAddress` (empty: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket). Waits at most
// half a second.
[[nodiscard]] SessionState readSessionState(const std::string& busAddress, const std::string& sessionId);

}  // namespace quindle::platform::desktop
