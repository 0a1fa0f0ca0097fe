// app/targets/browser/: browser tabs through the browser's DevTools port — listed, brought to the front,
// and the focus inside the page. Uses common/.
//
// The tabs of a Chromium-family browser that was started with a remote-debugging port
// ("--remote-debugging-port=N"; with 0 the browser writes the port it chose to DevToolsActivePort in its
// profile): found from the browser process's command line, listed and activated through its DevTools
// HTTP endpoint. A browser without that port has no tabs here and stays a window target.
// A tab's reference is "<port>|<DevTools target id>".
// Thread rules: the main thread; each call asks the browser at most once, waiting at most kLimit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/targets/browser/BrowserOutput.h"

namespace quindle::app::BrowserTabs {

inline constexpr std::chrono::milliseconds kLimit{500};

// The DevTools port of browser process `pid`; nothing when it was not started with one.
[[nodiscard]] std::optional<int> port(int pid);

// The browser's tabs, the one activated last first and marked active; nothing when it has no port or does
// not answer. Empty titles read "Neuer Tab"; titles are cut to Browsers::kTitleLength.
[[nodiscard]] std::optional<std::vector<Browsers::Tab>> list(int pid);

// The tab activated last: the one in front while the browser is.
[[nodiscard]] std::optional<Browsers::Found> current(int pid);

// Activates the tab (in its window, which comes up); false when the tab or the browser is gone.
[[nodiscard]] bool select(const std::string& ref);

// The DevTools port and target id of a reference; nothing for one that is not "<port>|<id>".
[[nodiscard]] std::optional<std::pair<int, std::string>> referenceParts(const std::string& ref);

}  // namespace quindle::app::BrowserTabs
