// What the hold-key tap asks of the paste code before it starts observing keys.
#pragma once

namespace quindle::app::AutoPaste {

// Whether the permission to observe and send keys was granted but has gone stale. An X display grants
// it for as long as it can be opened, so it never goes stale here.
[[nodiscard]] constexpr bool staleGrant() { return false; }

}  // namespace quindle::app::AutoPaste
