// What a browser's DevTools endpoint and profile say, read as tabs and a port: the pages of a tab list in
// its order, the port file, the command line's flags; anything else reads as nothing.
#include "platform/browser/DevToolsTargets.h"

#include <gtest/gtest.h>

namespace quindle::platform::browser {
namespace {

TEST(DevToolsTargets, TheTabListKeepsThePagesInItsOrder) {
  const auto tabs = parseTabList(R"([
    {"id": "9698BA19", "type": "page", "title": "Zwei", "url": "https://example.org/zwei",
     "webSocketDebuggerUrl": "ws://127.0.0.1:40041/devtools/page/9698BA19"},
    {"id": "068847D0", "type": "browser_ui", "title": "Omnibox Popup", "url": "chrome://omnibox-popup.top-chrome/"},
    {"id": "11", "type": "service_worker", "title": "sw.js", "url": "https://example.org/sw.js"},
    {"id": "48B00196", "type": "page", "title": "data:text/html,<input>", "url": "data:text/html,<input>"},
    {"type": "page", "title": "no id"},
    {"id": 5, "type": "page", "title": "an id of another kind"},
    "not an object",
    {"id": "77", "type": "page", "title": 7, "url": null}
  ])");
  ASSERT_TRUE(tabs);
  const std::vector<DevToolsTab> want{
      {"9698BA19", "Zwei", "https://example.org/zwei"}, {"48B00196", "", "data:text/html,<input>"}, {"77", "", ""}};
  EXPECT_EQ(*tabs, want) << "a page titled by its address has no title of its own";
}

TEST(DevToolsTargets, WhatIsNoTabListReadsAsNothing) {
  for (const char* reply : {"", "<html>It works!</html>", R"({"Browser": "Chrome/120"})", "[", "null"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(parseTabList(reply), std::nullopt);
  }
  EXPECT_EQ(parseTabList("[]"), std::vector<DevToolsTab>{});
}

TEST(DevToolsTargets, ThePortFileAndTheCommandLine) {
  struct PortFile {
    const char* text;
    std::optional<int> port;
  };
  for (const PortFile& r :
       {PortFile{"40041\n/devtools/browser/cdac5081\n", 40041}, PortFile{"9222", 9222}, PortFile{"0\n", std::nullopt},
        PortFile{"", std::nullopt}, PortFile{"70000\n", std::nullopt}, PortFile{"12ab\n", std::nullopt},
        PortFile{"-1\n", std::nullopt}}) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(portFromActivePortFile(r.text), r.port);
  }
  struct Flags {
    std::vector<std::string> args;
    std::optional<int> port;
    std::optional<std::string> profile;
  };
  const Flags rows[] = {
      {{"/usr/lib/chromium/chromium", "--remote-debugging-port=9222"}, 9222, std::nullopt},
      {{"chromium", "--user-data-dir=/tmp/p", "--remote-debugging-port=0"}, 0, "/tmp/p"},
      {{"chromium", "--remote-debugging-port=1", "--remote-debugging-port=2"}, 2, std::nullopt},
      {{"chromium", "--remote-debugging-port=x"}, std::nullopt, std::nullopt},
      {{"chromium", "--remote-debugging-pipe", "--user-data-dir="}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Flags& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    const auto flags = debuggingFlags(r.args);
    EXPECT_EQ(flags.port, r.port);
    EXPECT_EQ(flags.userDataDir, r.profile);
  }
}

}  // namespace
}  // namespace quindle::platform::browser
