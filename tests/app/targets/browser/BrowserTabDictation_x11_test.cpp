// A dictation begun in a browser tab comes back to that tab: the real application with its engine helper and
// the trained test model on the test desktop, Debian's chromium in a window with a remote-debugging port and
// two local pages, Right Ctrl held with tab 1's text field in front, tab 2 brought forward while the
// recording runs; the text lands in tab 1's field (its page writes the field into its title, read back through
// DevTools), tab 2's field stays empty, and tab 2 is in front again afterwards.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/targets/browser/BrowserTabs.h"
#include "platform/foundation/process/ChildProcess.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A page whose text field has the focus when it loads and whose title shows what the field holds.
fs::path writePage(const fs::path& folder, const std::string& name) {
  const fs::path page = folder / (name + ".html");
  std::ofstream(page) << "<!doctype html><html><head><meta charset=utf-8><title>" << name
                      << "</title></head><body><input id=f autofocus oninput=\"document.title='" << name
                      << ": '+this.value\"></body></html>";
  return page;
}

// chromium in a window of the test desktop, with a profile of its own and the DevTools port it chose.
class WindowedBrowser {
 public:
  WindowedBrowser(const testsupport::TestDesktop& desktop, const fs::path& profile, const fs::path& firstPage) {
    platform::process::SpawnOptions options;
    options.pipeStdin = false;
    options.pipeStdout = false;
    options.newProcessGroup = true;
    options.environment = desktop.environment();
    // Root (the CI's containers) runs it only without its sandbox; no GPU on the virtual screen.
    process_.emplace(platform::process::ChildProcess::spawn(
        "/usr/bin/chromium",
        {"--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
         "--remote-debugging-port=0", "--user-data-dir=" + profile.string(), "--window-size=800,600",
         "file://" + firstPage.string()},
        options));
    if (waitUntil([&] { return BrowserTabs::port(pid()).has_value(); }, 60s)) port_ = *BrowserTabs::port(pid());
  }
  ~WindowedBrowser() {
    process_->signalGroup(SIGKILL);
    (void)process_->wait();
  }
  WindowedBrowser(const WindowedBrowser&) = delete;
  WindowedBrowser& operator=(const WindowedBrowser&) = delete;

  [[nodiscard]] int pid() const { return process_->pid(); }
  [[nodiscard]] bool answers() const { return port_ > 0; }

  // Opens a tab, which comes in front.
  bool open(const fs::path& page) {
    httplib::Client client("127.0.0.1", port_);
    const auto reply = client.Put("/json/new?file://" + page.string());
    return reply && reply->status == 200;
  }
  // The tab titled `title` once its page has loaded.
  std::optional<Browsers::Tab> tab(const std::string& title, std::chrono::milliseconds limit = 30s) const {
    std::optional<Browsers::Tab> found;
    (void)waitUntil(
        [&] {
          for (auto& t : BrowserTabs::list(pid()).value_or(std::vector<Browsers::Tab>{})) {
            if (t.title == title) found = t;
          }
          return found.has_value();
        },
        limit);
    return found;
  }
  // The title of the tab with `ref` now.
  std::string title(const std::string& ref) const {
    for (auto& t : BrowserTabs::list(pid()).value_or(std::vector<Browsers::Tab>{})) {
      if (t.ref == ref) return t.title;
    }
    return "(gone)";
  }

 private:
  std::optional<platform::process::ChildProcess> process_;
  int port_ = 0;
};

// The tab in front of the browser; empty when it does not say.
std::string currentTab(int pid) {
  const auto found = BrowserTabs::current(pid);
  return found ? found->ref : std::string();
}

// The process of the window in front.
int activePid(const testsupport::TestDesktop& desktop) {
  const std::string window = testsupport::activeWindow(desktop);
  if (window.empty()) return 0;
  std::string out = testsupport::runOn(desktop, {"xdotool", "getwindowpid", window}).out;
  try {
    return std::stoi(out);
  } catch (const std::exception&) {
    return 0;
  }
}

TEST(BrowserTabDictation, ADictationBegunInTabOneLandsInItsFieldAfterTabTwoWasBroughtForward) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  if (!fs::exists("/usr/bin/chromium")) QUINDLE_FIXTURE_MISSING() << "chromium is not installed (scripts/deps)";
  testing::TempFolder folder{"browser_tab_dictation"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // Texts go where their recording began.
  rig.writeDefaults(R"({"targetMode": "auto"})");
  const testsupport::AppHome& home = rig.home;

  WindowedBrowser browser(desktop, folder.path() / "profile", writePage(folder.path(), "Eins"));
  if (!browser.answers())
    QUINDLE_FIXTURE_MISSING() << "chromium did not start with its DevTools port on the test desktop";
  const auto one = browser.tab("Eins");
  ASSERT_TRUE(one);
  ASSERT_TRUE(browser.open(writePage(folder.path(), "Zwei")));
  const auto two = browser.tab("Zwei");
  ASSERT_TRUE(two);

  // The main window took the focus at launch; the user goes back to tab 1 of the browser.
  const std::string started = rig.start([&] {
    return BrowserTabs::select(one->ref) && waitUntil([&] { return activePid(desktop) == browser.pid(); }, 10s);
  });
  ASSERT_TRUE(started.empty()) << started;
  ASSERT_TRUE(waitUntil([&] { return currentTab(browser.pid()) == one->ref; }, 5s));

  // A failed step must not leave the key held on the shared desktop for the tests after this one.
  struct Release {
    const testsupport::TestDesktop& desktop;
    ~Release() { (void)testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}); }
  } release{desktop};
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  // The browser is named by its desktop entry, the tab by its title.
  ASSERT_TRUE(home.waitForPrefix("target: ")) << home.tail(40);
  std::string labelOne;
  for (const std::string& line : home.log()) {
    if (line.starts_with("target: ")) labelOne = line.substr(std::string_view("target: ").size());
  }
  const std::string tabSuffix = " \xC2\xB7 Eins";
  ASSERT_TRUE(labelOne.ends_with(tabSuffix)) << labelOne;
  const std::string labelTwo = labelOne.substr(0, labelOne.size() - tabSuffix.size()) + " \xC2\xB7 Zwei";
  // While it records, the user goes over to tab 2.
  ASSERT_TRUE(BrowserTabs::select(two->ref));
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));

  ASSERT_TRUE(home.waitForPrefix("result pasted into target \xC2\xAB" + labelOne, 1, 300s)) << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(waitUntil([&] { return browser.title(one->ref) == "Eins: " + text; }, 10s))
      << browser.title(one->ref) << " ≠ Eins: " << text;
  EXPECT_EQ(browser.title(two->ref), "Zwei") << "nothing typed into the tab the user was in";
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt in " + labelOne);
  std::string why;
  EXPECT_EQ(rig.transcribedInProcess(entries.front(), why), text) << why;

  ASSERT_TRUE(home.waitFor("back in \xC2\xAB" + labelTwo + "\xC2\xBB", 1, 10s)) << home.tail(40);
  EXPECT_EQ(currentTab(browser.pid()), two->ref);
  const std::vector<std::string> order = {
      "target: " + labelOne,
      "target \xC2\xAB" + labelOne + "\xC2\xBB not in front (now: " + labelTwo + ") \xE2\x86\x92 going there",
      "result pasted into target \xC2\xAB" + labelOne + "\xC2\xBB, back to \xC2\xAB" + labelTwo + "\xC2\xBB",
      "back in \xC2\xAB" + labelTwo + "\xC2\xBB",
  };
  std::size_t at = 0;
  const auto lines = home.log();
  for (const std::string& want : order) {
    const auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), want);
    ASSERT_NE(found, lines.end()) << "not in order: " << want << "\n" << home.tail(40);
    at = static_cast<std::size_t>(found - lines.begin()) + 1;
  }
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
