// The JavaScript kwin runs for us (loaded through org.kde.KWin /Scripting): a reporter that hands the
// window with the focus and the window list to our D-Bus object whenever a window comes, goes, is
// activated or changes its caption, and a one-shot script that activates one window and says whether it
// found it. The texts serve Plasma 5 (workspace.activeClient, clientList()) and Plasma 6
// (workspace.activeWindow, windowList()) alike.
#pragma once

#include <string>

namespace quindle::platform::desktop::kwin {

// Where the scripts report: a bus name (our connection's unique name), an object path and an interface
// whose methods "Report" and "Activated" take one JSON text.
struct ReportTarget {
  std::string service;
  std::string path;
  std::string interface;
};

[[nodiscard]] std::string reporterScript(const ReportTarget& target);
// Activates window `id` (an id for which isKWinWindowId holds) and answers "Activated" with `request`.
[[nodiscard]] std::string activationScript(const ReportTarget& target, const std::string& id, unsigned long request);

}  // namespace quindle::platform::desktop::kwin
