// The windows of a GNOME Wayland session without our Shell extension: the front application from the
// accessibility bus's active frame (a fake reader), the rest from a fake X display.
#include "app/targets/desktop/ActiveFrameWindows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/targets/DictationTarget.h"
#include "tests/support/TempFolder.h"

namespace qa = quindle::app;
namespace atspi = quindle::platform::desktop::atspi;

namespace {

// The editor stands for a native Wayland process known from the accessibility bus, the xterm for
// one the X display knows.
constexpr int kEditor = 4100;
constexpr int kXterm = 4200;
constexpr qa::WindowId kXtermWindow = 0x1a00007;

// The X display seen through XWayland: only its own windows, the xterm's here.
class FakeX11 final : public qa::WindowSource {
 public:
  std::optional<qa::FrontApp> front;
  // Each id passed to activate(), recorded whether or not it succeeds, so a test can show that a
  // frame's id never got here.
  std::vector<std::string> activated;
  std::optional<qa::WindowId> editorWindow;  // an XWayland window of the editor's, when it has one
  // Raised by mainWindow() too, since that goes through focusedWindow().
  int focusAsked = 0;

  std::optional<qa::FrontApp> frontmost() override { return front; }
  std::vector<qa::RunningApp> runningApps(int) override { return {{kXterm, "xterm", "XTerm", {}, {}}}; }
  std::vector<qa::AppWindows::Win> list(int pid) override {
    if (pid != kXterm) return {};
    return {{kXtermWindow, "bash"}};
  }
  std::optional<qa::WindowId> focusedWindow(int pid) override {
    ++focusAsked;
    if (pid == kEditor) return editorWindow;
    return pid == kXterm ? std::optional(kXtermWindow) : std::nullopt;
  }
  std::optional<qa::WindowId> mainWindow(int pid) override { return focusedWindow(pid); }
  std::optional<std::string> title(qa::WindowId w) override {
    return w == kXtermWindow ? std::optional<std::string>("bash") : std::nullopt;
  }
  std::optional<int> windowPid(qa::WindowId w) override {
    return w == kXtermWindow ? std::optional(kXterm) : std::nullopt;
  }
  bool isNormalWindow(qa::WindowId w) override { return w == kXtermWindow; }
  bool overlayWindow(qa::WindowId) override { return false; }
  std::vector<OwnedWindow> claudeTerminalWindows(int) override { return {}; }
  bool activate(qa::WindowId w) override {
    activated.push_back(std::to_string(w));
    return w == kXtermWindow;
  }
  void raise(qa::WindowId) override {}
};

qa::FrontApp xtermInFront() {
  qa::FrontApp app;
  app.pid = kXterm;
  app.appName = "XTerm";
  app.windowClass = {"xterm", "XTerm"};
  app.window = kXtermWindow;
  return app;
}

// The reader lambda returns whatever frame and busProblem hold at the moment of the call, so a
// test changes the desktop by setting them and calling frontmost() again. An empty busProblem
// means the bus answered; no frame then means that none is active. windows is declared last
// because it uses x11 and log: it is built after them and destroyed before them.
class ActiveFrameWindowsTest : public ::testing::Test {
 protected:
  std::optional<atspi::ActiveFrame> frame;
  std::string busProblem;
  int reads = 0;
  std::vector<std::string> log;
  FakeX11 x11;
  qa::ActiveFrameWindows windows{[this](std::string& why) {
                                   ++reads;
                                   why = busProblem;
                                   return frame;
                                 },
                                 x11, [this](std::string_view line) { log.emplace_back(line); }};

  // The element is what tells frames apart: the same one with a new title is a renamed window, a
  // different one is another window of the editor's.
  void editorInFront(const std::string& title, const std::string& element = ":1.40/org/a11y/atspi/accessible/7") {
    frame = atspi::ActiveFrame{kEditor, "Notizblock", title, element};
  }
};

TEST_F(ActiveFrameWindowsTest, ANativeWindowInFrontIsNamedByItsApplicationAndTitleAndKeepsItsIdWhileItLives) {
  editorInFront("Einkaufsliste");
  const auto front = windows.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, kEditor);
  EXPECT_EQ(front->appName, "Notizblock");
  EXPECT_TRUE(qa::ActiveFrameWindows::isFrame(front->window));
  EXPECT_EQ(windows.focusedWindow(kEditor), front->window);
  EXPECT_EQ(windows.title(front->window), "Einkaufsliste");
  EXPECT_EQ(windows.windowPid(front->window), kEditor);
  EXPECT_TRUE(windows.isNormalWindow(front->window));
  EXPECT_FALSE(windows.overlayWindow(front->window));

  // The same frame renamed is the same window with its new title; another frame of the editor is another.
  editorInFront("Einkaufsliste – geändert");
  // Title changed, element still .../7: the id stays and the stored title follows. With .../9
  // below, the same process gets a second id.
  EXPECT_EQ(windows.frontmost()->window, front->window);
  EXPECT_EQ(windows.title(front->window), "Einkaufsliste – geändert");
  editorInFront("Brief", ":1.40/org/a11y/atspi/accessible/9");
  const auto second = windows.frontmost();
  EXPECT_NE(second->window, front->window);
  EXPECT_EQ(windows.focusedWindow(kEditor), second->window);
  EXPECT_EQ(windows.title(front->window), "Einkaufsliste – geändert") << "a frame seen before keeps its title";

  // The X display's windows answer as before.
  EXPECT_EQ(windows.focusedWindow(kXterm), kXtermWindow);
  EXPECT_EQ(windows.title(kXtermWindow), "bash");
  EXPECT_EQ(windows.list(kXterm).size(), 1U);
  EXPECT_TRUE(log.empty());
}

TEST_F(ActiveFrameWindowsTest, AProcessWithWindowsOnBothSidesHasItsActiveFrameFocusedWithoutAskingTheXDisplay) {
  // The fake would now answer for the editor as well, so the frame's id coming back shows which
  // side was preferred.
  x11.editorWindow = 0x1c00003;
  editorInFront("Einkaufsliste");
  const auto front = windows.frontmost();
  ASSERT_TRUE(front);
  // Cleared because frontmost() may have asked the X display itself; only the call below is to be
  // counted.
  x11.focusAsked = 0;
  EXPECT_EQ(windows.focusedWindow(kEditor), front->window);
  EXPECT_EQ(x11.focusAsked, 0);
  // Another application's frame in front: the editor's focused window is the one the X display knows.
  frame = atspi::ActiveFrame{kXterm + 1, "Rechner", "Rechner", ":1.60/org/a11y/atspi/accessible/3"};
  (void)windows.frontmost();
  // The active frame now belongs to process 4201, so the editor's earlier frame no longer counts
  // as focused and the X display's 0x1c00003 is the answer.
  EXPECT_EQ(windows.focusedWindow(kEditor), x11.editorWindow);
}

TEST_F(ActiveFrameWindowsTest, AnXWaylandWindowInFrontIsTheXDisplaysAndComesBackThroughIt) {
  // Both sides report process 4200. The window must carry the X display's id and not a frame's,
  // since only the former can be activated.
  frame = atspi::ActiveFrame{kXterm, "xterm", "bash", ":1.50/org/a11y/atspi/accessible/root"};
  x11.front = xtermInFront();
  const auto front = windows.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->window, kXtermWindow);
  EXPECT_TRUE(windows.activate(kXtermWindow));
  EXPECT_EQ(x11.activated, std::vector<std::string>{std::to_string(kXtermWindow)});
  EXPECT_TRUE(log.empty());
}

TEST_F(ActiveFrameWindowsTest, ANativeWindowCannotBeBroughtBackSaidOnce) {
  editorInFront("Einkaufsliste");
  const auto front = windows.frontmost();
  ASSERT_TRUE(front);
  EXPECT_FALSE(windows.activate(front->window));
  // The second refusal must add no second line to the log.
  EXPECT_FALSE(windows.activate(front->window));
  EXPECT_TRUE(x11.activated.empty()) << "a frame's id is never handed to the X display";
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].find("bringing a window back unavailable"), std::string::npos) << log[0];
}

TEST_F(ActiveFrameWindowsTest, ABusThatFailsLeavesTheXDisplaysFrontSaidOnceUntilItAnswersAgain) {
  x11.front = xtermInFront();
  // A problem without a frame is a failed read: the X display's front window stands in, and two
  // failures in a row give one line.
  busProblem = "the accessibility bus did not answer in time";
  EXPECT_EQ(windows.frontmost()->pid, kXterm);
  EXPECT_EQ(windows.frontmost()->pid, kXterm);
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].find("did not answer in time"), std::string::npos) << log[0];

  busProblem.clear();
  // A read that succeeds in between ends the silence, so the next failure is logged again and the
  // count reaches 2.
  editorInFront("Einkaufsliste");
  EXPECT_EQ(windows.frontmost()->pid, kEditor);
  busProblem = "no session bus";
  frame.reset();
  (void)windows.frontmost();
  ASSERT_EQ(log.size(), 2U);
  // No frame active and nothing on the X display: nothing in front, and no window of the editor's.
  x11.front.reset();
  busProblem.clear();
  // The bus answered without an active frame, which is no failure; with the X display empty too,
  // there is nothing to name.
  EXPECT_FALSE(windows.frontmost());
  EXPECT_FALSE(windows.focusedWindow(kEditor));
}

TEST_F(ActiveFrameWindowsTest, AnApplicationWithoutANameIsNamedByItsCommand) {
  // The test's own process id is used, so the name looked up for it can be compared with
  // /proc/self/comm read here.
  frame = atspi::ActiveFrame{static_cast<int>(::getpid()), "", "", ":1.60/org/a11y/atspi/accessible/1"};
  std::string command;
  std::getline(std::ifstream("/proc/self/comm"), command);
  const auto front = windows.frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->appName, command);
  EXPECT_FALSE(windows.title(front->window)) << "an untitled frame has no title";
}

TEST_F(ActiveFrameWindowsTest, OnlyTheFramesSeenLastAreRemembered) {
  editorInFront("erstes", "first");
  const qa::WindowId first = windows.frontmost()->window;
  // With the first frame these make kRemembered + 1, one more than is kept, so exactly the oldest
  // drops out.
  for (std::size_t i = 0; i < qa::ActiveFrameWindows::kRemembered; ++i) {
    editorInFront("Fenster " + std::to_string(i), "frame " + std::to_string(i));
    (void)windows.frontmost();
  }
  EXPECT_FALSE(windows.isNormalWindow(first)) << "the oldest frame is gone";
  EXPECT_FALSE(windows.windowPid(first));
  // The same element returns after being forgotten and gets a fresh id. An id held from before
  // therefore keeps answering nothing instead of pointing at some later window.
  editorInFront("erstes", "first");
  EXPECT_NE(windows.frontmost()->window, first) << "a frame's id is never given to another";
}

// What the target chip and the history show: the application and the window title where the dictation began.
TEST_F(ActiveFrameWindowsTest, ACaptureNamesTheApplicationAndTheWindowTheDictationBeganIn) {
  quindle::testing::TempFolder sessionFolder{"quindle_sessions"};
  qa::VirtualScheduler loop;
  qa::CommandRunner runner{loop};
  qa::TerminalSessions terminals{runner};
  qa::ClaudeSessions sessions{sessionFolder.path()};
  // These ports report no Claude process, front or title, so the capture has only the editor's
  // window to name.
  qa::ClaudeDesktop::Ports ports;
  ports.runningPid = [] { return std::nullopt; };
  ports.frontPid = [] { return std::nullopt; };
  ports.windowTitle = [](int) { return std::nullopt; };
  ports.readWindow = [](int, const qa::ClaudeDesktop::Titles&) {
    return qa::ClaudeWindowWalk::Result{std::nullopt, "kein Fenster"};
  };
  qa::ClaudeDesktop claude{loop, runner, sessions, std::move(ports)};

  editorInFront("Einkaufsliste");
  std::optional<qa::DictationTarget> got;
  qa::DictationTarget::capture({windows, terminals, claude, static_cast<int>(::getpid())},
                               [&](std::optional<qa::DictationTarget> target) { got = std::move(target); });
  // The loop was never run, so in this case the completion must have been called before capture()
  // returned.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pid, kEditor);
  // Application and title, joined by a middle dot (U+00B7) with a space on either side.
  EXPECT_EQ(got->label(), "Notizblock \xC2\xB7 Einkaufsliste");
}

}  // namespace
