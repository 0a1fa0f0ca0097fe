// The keyboard focus inside the page of a browser's tab in front, read and set through the browser's
// DevTools port (JavaScript in the page): a browser builds its pages' elements for the accessibility bus
// only when it believes a screen reader runs, so without one the bus shows an empty window where the user
// types into a page. Only a browser started with a remote-debugging port (BrowserTabs) can be asked.
// Thread rules: the main thread; each call asks the browser at most once, waiting at most BrowserTabs::kLimit.
#pragma once

#include <optional>

namespace quindle::app::BrowserFocus {

// Whether the page in front of browser process `pid` has the focus in an element that takes typed text:
// an input for text, a text area or an editable region, neither disabled nor read-only. Nothing when the
// browser has no port, does not answer, or the focus is in a frame of another origin, which the page
// cannot look into.
[[nodiscard]] std::optional<bool> fieldFocused(int pid);

// Whether the page in front has a text area that can take the focus (as focusTextArea finds it).
[[nodiscard]] bool hasTextArea(int pid);

// Gives the focus to the page's text area that comes last (a text area or an editable region, as the
// accessibility search looks for them: in a chat the input at the bottom); true when the focus is there now.
bool focusTextArea(int pid);

}  // namespace quindle::app::BrowserFocus
