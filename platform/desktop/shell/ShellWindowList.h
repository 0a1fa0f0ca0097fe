// The windows our GNOME Shell extension (packaging/gnome-extension) answers with: "List" gives the focused
// window's id and every window a user switches between, "FrontWindow" the focused one ("{}" for none).
// Outside input: a window without an id or a process is left out, fields of another kind read as absent,
// a text that is no answer reads as none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::desktop::shell {

struct ShellWindow {
  std::uint64_t id = 0;  // the shell's window id (MetaWindow's, unique for the session)
  std::string title;
  int pid = 0;
  std::string wmClass;          // WM_CLASS class of an X11 window, the app id of a Wayland one
  std::string wmClassInstance;  // WM_CLASS instance
  bool overlay = false;         // kept above another window (a dialog)
  std::uint64_t userTime = 0;   // when the user last used it; later is larger
  friend bool operator==(const ShellWindow&, const ShellWindow&) = default;
};

struct ShellWindowList {
  std::uint64_t active = 0;  // 0: no window has the focus
  std::vector<ShellWindow> windows;
};

inline constexpr std::size_t kMostShellWindows = 4096;
[[nodiscard]] std::optional<ShellWindowList> shellWindowList(std::string_view json);
// The answer of "FrontWindow": the window, or nothing for "{}" and what is no window.
[[nodiscard]] std::optional<ShellWindow> shellFrontWindow(std::string_view json);

}  // namespace quindle::platform::desktop::shell
