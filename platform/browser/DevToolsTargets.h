// What a Chromium-family browser started with a remote-debugging port says about itself: its tabs as the
// DevTools HTTP endpoint "/json/list" lists them (latest activated first), the port it chose as its
// DevToolsActivePort file gives it, and the port and profile folder on its command line. All outside
// input: anything that is not what a browser writes reads as nothing, never as an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::browser {

struct DevToolsTab {
  std::string id;     // the DevTools target id
  std::string title;  // empty when the page has none (yet)
  std::string url;
  friend bool operator==(const DevToolsTab&, const DevToolsTab&) = default;
};

// The pages of a "/json/list" reply in its order (the tab activated last first), without the browser's
// own targets (workers, extensions, its interface's pages); nothing for a reply that is no such list.
// At most kMostTabs are read.
inline constexpr std::size_t kMostTabs = 1000;
[[nodiscard]] std::optional<std::vector<DevToolsTab>> parseTabList(std::string_view json);

// The port on the first line of a DevToolsActivePort file; nothing when it holds none.
[[nodiscard]] std::optional<int> portFromActivePortFile(std::string_view text);

// What the browser's command line says: "--remote-debugging-port=N" (0: the browser chose one and wrote
// it to DevToolsActivePort) and "--user-data-dir=DIR". The last of repeated flags counts, as the browser
// reads them.
struct DebuggingFlags {
  std::optional<int> port;
  std::optional<std::string> userDataDir;
};
[[nodiscard]] DebuggingFlags debuggingFlags(const std::vector<std::string>& arguments);

}  // namespace quindle::platform::browser
