// The installed applications as the freedesktop desktop-entry files describe them: which application a
// window belongs to (by its window class), its name, and which application handles a URL scheme.
// Files are read from $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications, the first
// folder winning for an id; a listing is kept until one of those folders changes.
//
// Thread rules: any thread; the kept listing is guarded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::desktop {

struct DesktopEntry {
  std::string id;  // "org.gnome.Terminal" for org.gnome.Terminal.desktop; folders joined with "-"
  std::string name;
  std::string startupWMClass;
  std::vector<std::string> mimeTypes;
  bool noDisplay = false;  // NoDisplay=true: installed, but not shown in menus
  std::string icon;        // Icon: a theme icon name, or an absolute file path
  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// The "[Desktop Entry]" group of a file's text: Name (or Name[<language>] when given and present),
// StartupWMClass, Icon, MimeType and NoDisplay. Nothing when the group, Name or Type=Application is missing,
// or when Hidden=true (a removed application). Never throws; malformed lines are skipped.
[[nodiscard]] std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id,
                                                            std::string_view language = {});

// The folders searched, most important first.
[[nodiscard]] std::vector<std::string> applicationFolders();

// The entry of the application whose windows have this class: StartupWMClass equal to the class or the
// instance name, else an id equal to either (letter case ignored), else an id ending in "." + either.
[[nodiscard]] std::optional<DesktopEntry> entryForWindowClass(std::string_view instance, std::string_view className);

// True when some entry lists `mimeType` (for a URL scheme: "x-scheme-handler/<scheme>").
[[nodiscard]] bool handlerInstalled(std::string_view mimeType);

}  // namespace quindle::platform::desktop
