// What our KWin script reports of kwin's windows (a JSON text it hands to our D-Bus object): the window
// with the focus and every normal window and dialog, named by kwin's internal id ("{uuid}"). Outside
// input: a field missing or of another kind reads as absent, a window without an id or a process is
// left out, a text that is no report reads as none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::desktop::kwin {

struct KWinWindow {
  std::string id;  // kwin's internal id, "{…}"
  std::string caption;
  int pid = 0;
  std::string resourceClass;  // the app id of a Wayland client, the WM_CLASS class of an X11 one
  std::string resourceName;   // the WM_CLASS instance of an X11 one, the program's name of a Wayland client
  bool overlay = false;       // a dialog or a window kept above another (transient)
  friend bool operator==(const KWinWindow&, const KWinWindow&) = default;
};

struct KWinReport {
  std::string active;  // the id of the window with the focus; empty when none has it
  std::vector<KWinWindow> windows;
};

inline constexpr std::size_t kMostKWinWindows = 4096;
[[nodiscard]] std::optional<KWinReport> kwinReport(std::string_view json);

// The answer to a request to activate a window: the request's number and whether kwin had that window.
struct KWinActivation {
  unsigned long request = 0;
  bool found = false;
};
[[nodiscard]] std::optional<KWinActivation> kwinActivation(std::string_view json);

// Whether `id` has the form of kwin's internal ids, so that it can be written into a script as it is.
[[nodiscard]] bool isKWinWindowId(std::string_view id);

}  // namespace quindle::platform::desktop::kwin
