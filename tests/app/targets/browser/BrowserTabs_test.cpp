// Browser tabs through DevTools: Debian's chromium, headless, with a remote-debugging port it chooses
// itself; its two tabs listed (the one activated last first) and in the picker under the browser, one
// brought back after the other was activated, a tab closed meanwhile, the focus inside a tab's page; and
// endpoints that are no browser or do not answer in time.
#include "app/targets/browser/BrowserTabs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/picker/TargetRows.h"
#include "app/targets/browser/BrowserFocus.h"
#include "platform/browser/DevToolsClient.h"
#include "platform/foundation/process/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string page(const std::string& title) { return "data:text/html,<title>" + title + "</title><input>"; }

// A headless chromium with a profile of its own and the port it chose.
class HeadlessBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium")) QUINDLE_FIXTURE_MISSING() << "chromium is not installed (scripts/deps)";
    platform::process::SpawnOptions options;
    options.pipeStdin = false;
    options.pipeStdout = false;
    options.newProcessGroup = true;
    // Root (the CI's containers) runs it only without its sandbox.
    browser_.emplace(platform::process::ChildProcess::spawn(
        "/usr/bin/chromium",
        {"--headless=new", "--no-sandbox", "--no-first-run", "--remote-debugging-port=0",
         "--user-data-dir=" + profile_.path().string(), page("Eins")},
        options));
    ASSERT_TRUE(waitUntil([&] { return BrowserTabs::port(browser_->pid()).has_value(); }))
        << "no DevToolsActivePort in the profile";
    port_ = *BrowserTabs::port(browser_->pid());
  }
  void TearDown() override {
    if (browser_) {
      browser_->signalGroup(SIGKILL);
      (void)browser_->wait();
    }
  }
  // Opens a second tab, which becomes the active one.
  bool openTab(const std::string& url) {
    httplib::Client client("127.0.0.1", port_);
    const auto reply = client.Put("/json/new?" + url);
    return reply && reply->status == 200;
  }
  bool closeTab(const std::string& id) {
    httplib::Client client("127.0.0.1", port_);
    const auto reply = client.Get("/json/close/" + id);
    return reply && reply->status == 200;
  }
  // The tabs once the pages show their titles (each is one word).
  std::vector<Browsers::Tab> titledTabs(std::size_t count) {
    std::vector<Browsers::Tab> tabs;
    (void)waitUntil([&] {
      tabs = BrowserTabs::list(browser_->pid()).value_or(std::vector<Browsers::Tab>{});
      return tabs.size() == count && std::all_of(tabs.begin(), tabs.end(),
                                                 [](const auto& t) { return t.title == "Eins" || t.title == "Zwei"; });
    });
    return tabs;
  }

  quindle::testing::TempFolder profile_{"headless_browser"};
  std::optional<platform::process::ChildProcess> browser_;
  int port_ = 0;
};

TEST_F(HeadlessBrowser, BothTabsAreListedUnderTheBrowserAndTheOneBroughtBackComesInFront) {
  ASSERT_TRUE(openTab(page("Zwei")));
  const auto tabs = titledTabs(2);
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].title, "Zwei") << "the tab activated last first";
  EXPECT_TRUE(tabs[0].active);
  EXPECT_EQ(tabs[1].title, "Eins");
  EXPECT_FALSE(tabs[1].active);
  const std::string portText = std::to_string(port_);
  EXPECT_EQ(tabs[1].ref.rfind(portText + "|", 0), 0u) << tabs[1].ref;
  EXPECT_EQ(BrowserTabs::current(browser_->pid())->ref, tabs[0].ref);

  // The picker's rows under the browser: its tabs, each a target of its own.
  struct Sources : TargetSources {
    std::vector<RunningApp> runningApps() override { return {}; }
    std::vector<ClaudeSessions::Session> sessionsByRecency() override { return {}; }
    std::optional<int> claudePid() override { return std::nullopt; }
    void terminalPanes(std::function<void(std::vector<Terminals::Found>)> done) override { done({}); }
    std::vector<Terminals::Found> knownClaudePanes() override { return {}; }
    void claudePanes(std::function<void(std::vector<Terminals::Found>)> done) override { done({}); }
    std::vector<AppWindows::Win> windows(int) override { return {}; }
    std::vector<OwnedWindow> claudeTerminalWindows() override { return {}; }
    std::optional<std::vector<Browsers::Tab>> browserTabs(int pid) override { return BrowserTabs::list(pid); }
  } sources;
  RunningApp chromium{browser_->pid(), "chromium", "Chromium", RunningApp::Kind::browser, std::nullopt};
  TargetList::Rows rows;
  TargetRows::children(sources, chromium, std::nullopt, [&](TargetList::Rows r) { rows = std::move(r); });
  ASSERT_EQ(rows.size(), 2u);
  const auto* first = std::get_if<TargetList::Leaf>(&rows[1].kind);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(rows[1].title, "Eins");
  EXPECT_EQ(first->target.browserTab, tabs[1].ref);
  EXPECT_EQ(first->target.label(), "Chromium · Eins");

  ASSERT_TRUE(BrowserTabs::select(tabs[1].ref));
  EXPECT_TRUE(waitUntil([&] { return BrowserTabs::current(browser_->pid())->ref == tabs[1].ref; }, 5s));
}

TEST_F(HeadlessBrowser, ATabClosedMeanwhileCannotBeBroughtBack) {
  ASSERT_TRUE(openTab(page("Zwei")));
  const auto tabs = titledTabs(2);
  ASSERT_EQ(tabs.size(), 2u);
  const auto parts = BrowserTabs::referenceParts(tabs[0].ref);
  ASSERT_TRUE(parts);
  ASSERT_TRUE(closeTab(parts->second));
  ASSERT_TRUE(
      waitUntil([&] { return BrowserTabs::list(browser_->pid()).value_or(std::vector<Browsers::Tab>{}).size() == 1; }));
  EXPECT_FALSE(BrowserTabs::select(tabs[0].ref));
  EXPECT_TRUE(BrowserTabs::select(tabs[1].ref));
}

// The focus inside the page of the tab in front, one tab per page.
TEST_F(HeadlessBrowser, APageSaysWhetherItsFocusTakesTextAndFocusesItsLastTextArea) {
  const int pid = browser_->pid();
  struct Row {
    const char* what;
    const char* body;  // the page signals it is ready by its title "ok"
    bool fieldFocused;
    bool textArea;  // a text area to focus where the focus is elsewhere
  };
  for (const Row& r : {
           Row{"a text input", "<input autofocus>", true, false},
           Row{"a search input in a text area's page", "<textarea></textarea><input type=search autofocus>", true,
               true},
           Row{"an editable region", "<div contenteditable id=d>x</div><script>d.focus()</script>", true, true},
           Row{"a button before a text area", "<button autofocus>b</button><textarea></textarea>", false, true},
           Row{"a checkbox", "<input type=checkbox autofocus>", false, false},
           Row{"a read-only text area", "<textarea readonly autofocus></textarea>", false, false},
           Row{"a hidden text area", "<textarea style='display:none'></textarea>", false, false},
           Row{"nothing", "<p>text</p>", false, false},
       }) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(openTab(std::string("data:text/html,") + r.body + "<script>document.title='ok'</script>"));
    ASSERT_TRUE(waitUntil([&] {
      const auto front = BrowserTabs::current(pid);
      return front && front->title == "ok";
    }));
    // Each call waits at most BrowserTabs::kLimit, which a fresh page's first answer may miss on a loaded
    // machine: each is asked again until it gives the expected answer, for as long as a page takes to load.
    EXPECT_TRUE(waitUntil([&] { return BrowserFocus::fieldFocused(pid) == r.fieldFocused; }))
        << "fieldFocused: " << BrowserFocus::fieldFocused(pid).value_or(!r.fieldFocused);
    EXPECT_TRUE(waitUntil([&] { return BrowserFocus::hasTextArea(pid) == r.textArea; }));
    if (r.fieldFocused) continue;
    if (r.textArea) {
      EXPECT_TRUE(waitUntil([&] { return BrowserFocus::focusTextArea(pid); }));
      EXPECT_TRUE(waitUntil([&] { return BrowserFocus::fieldFocused(pid) == true; }))
          << "the focus is in the text area afterwards";
    } else {
      EXPECT_FALSE(BrowserFocus::focusTextArea(pid));
      EXPECT_TRUE(waitUntil([&] { return BrowserFocus::fieldFocused(pid) == false; }));
    }
  }
}

TEST(BrowserFocus, AProcessThatIsNoBrowserWithAPortCannotSay) {
  EXPECT_EQ(BrowserFocus::fieldFocused(::getpid()), std::nullopt);
  EXPECT_FALSE(BrowserFocus::hasTextArea(::getpid()));
  EXPECT_FALSE(BrowserFocus::focusTextArea(::getpid()));
}

TEST(BrowserTabs, AReferenceIsAPortAndAnIdAndAProcessWithoutAPortHasNoTabs) {
  struct Row {
    const char* ref;
    bool valid;
  };
  for (const Row& r :
       {Row{"40041|9698BA19", true}, Row{"40041|", false}, Row{"|9698BA19", false}, Row{"0|9698BA19", false},
        Row{"70000|9698BA19", false}, Row{"4x|9698BA19", false}, Row{"40041", false}}) {
    SCOPED_TRACE(r.ref);
    EXPECT_EQ(BrowserTabs::referenceParts(r.ref).has_value(), r.valid);
  }
  EXPECT_EQ(BrowserTabs::port(::getpid()), std::nullopt) << "this test was started without the flag";
  EXPECT_EQ(BrowserTabs::list(::getpid()), std::nullopt);
  EXPECT_FALSE(BrowserTabs::select("1|../../json/version")) << "no address made of what the reference holds";
}

// A browser in a window rewrites its process title: the arguments stand in one string, joined by spaces.
TEST(BrowserTabs, ABrowserWhoseTitleJoinsItsArgumentsStillNamesItsPort) {
  quindle::testing::TempFolder profile{"joined_title"};
  std::ofstream(profile / "DevToolsActivePort") << "40123\n/devtools/browser/x\n";
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.newProcessGroup = true;
  auto process = platform::process::ChildProcess::spawn(
      "/bin/bash",
      {"-c", "exec -a \"chromium --no-sandbox --remote-debugging-port=0 --user-data-dir=" + profile.path().string() +
                 "\" sleep 30"},
      options);
  EXPECT_TRUE(waitUntil([&] { return BrowserTabs::port(process.pid()) == 40123; }, 10s));
  process.signalGroup(SIGKILL);
  (void)process.wait();
}

// An endpoint on the loopback that answers as told.
class FakeEndpoint {
 public:
  explicit FakeEndpoint(std::function<void(const httplib::Request&, httplib::Response&)> answer) {
    server_.Get(".*", std::move(answer));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeEndpoint() {
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(DevToolsClient, AnEndpointThatIsNoBrowserOrDoesNotAnswerInTimeGivesNoTabs) {
  FakeEndpoint web(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>It works!</html>", "text/html"); });
  std::string why;
  EXPECT_EQ(platform::browser::DevToolsClient(web.port()).tabs(why), std::nullopt);
  EXPECT_NE(why.find("no DevTools tab list"), std::string::npos) << why;
  why.clear();
  EXPECT_EQ(platform::browser::DevToolsClient(web.port()).evaluate("AB12", "1", why), std::nullopt);
  EXPECT_NE(why.find("did not open a WebSocket"), std::string::npos) << why;
  why.clear();
  EXPECT_EQ(platform::browser::DevToolsClient(web.port()).evaluate("../../json/version", "1", why), std::nullopt);
  EXPECT_NE(why.find("no DevTools tab id"), std::string::npos) << why;

  FakeEndpoint slow([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(3s);
    res.set_content("[]", "application/json");
  });
  why.clear();
  EXPECT_EQ(platform::browser::DevToolsClient(slow.port(), 200ms).tabs(why), std::nullopt);
  EXPECT_FALSE(why.empty());
  // The endpoint answers only after three seconds: the call has given up long before.
  why.clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::browser::DevToolsClient(slow.port(), 200ms).evaluate("AB12", "1", why), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(why.find("in time"), std::string::npos) << why;

  FakeEndpoint gone([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("No such target id: 77", "text/plain");
  });
  why.clear();
  EXPECT_FALSE(platform::browser::DevToolsClient(gone.port()).activate("77", why));
  EXPECT_NE(why.find("No such target id"), std::string::npos) << why;
}

}  // namespace
}  // namespace quindle::app
