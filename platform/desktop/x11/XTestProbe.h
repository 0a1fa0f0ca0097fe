// Whether an X display would take synthetic keys: it opens and its XTEST extension answers. Opens a
// connection of its own for each question and closes it again; callable from any thread.
#pragma once

#include <string>

namespace quindle::platform::desktop::x11 {

// True when `display` (":1") opens and offers XTEST; otherwise false with `why` saying which failed.
[[nodiscard]] bool xtestAnswers(const std::string& display, std::string& why);

}  // namespace quindle::platform::desktop::x11
