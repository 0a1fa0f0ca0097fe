// A whole dictation on sway: the real application on XWayland, a native Wayland window in front, the
// application's keys bound over sway's IPC, a held-out recording played into its input while Right Ctrl
// is held on a keyboard of the seat, and the text arriving in the Wayland window through the virtual
// keyboard, on the clipboard (read through data control) and in the history; the bindings gone once the
// application has quit.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/desktop/wayland/SwayIpc.h"
#include "platform/desktop/wayland/SwayKeyBindings.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "platform/foundation/process/ChildProcess.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/WaylandClient.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace wl = platform::desktop::wayland;

// The user's keyboard on the seat: a keyboard that lives through the test, holding Right Ctrl as long as
// the user does.
struct UserKeyboard {
  std::unique_ptr<wl::WaylandConnection> connection;
  std::unique_ptr<wl::VirtualKeyboard> keyboard;
  explicit UserKeyboard(const testsupport::TestDesktop& desktop) {
    std::string why;
    connection = testsupport::connectTo(desktop, why);
    if (connection) keyboard = wl::VirtualKeyboard::create(*connection, {"us", "", "", ""}, why);
    EXPECT_TRUE(keyboard) << why;
  }
  bool press(std::uint32_t keysym) {
    std::string why;
    return keyboard && keyboard->press(keysym, why);
  }
  bool release(std::uint32_t keysym) {
    std::string why;
    return keyboard && keyboard->release(keysym, why);
  }
};

bool wtype(const testsupport::TestDesktop& desktop, std::vector<std::string> args) {
  args.insert(args.begin(), "wtype");
  return testsupport::runOn(desktop, args).status == 0;
}

// Waits until sway shows the application's main window: sway focuses it when it maps it, which may come
// after the log says it is shown.
bool mainWindowMapped(const testsupport::TestDesktop& desktop) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  auto mapped = [&] {
    const auto views = testsupport::swayViews(desktop);
    return std::any_of(views.begin(), views.end(), [](const auto& v) { return v.x11Class == "Quindle"; });
  };
  while (!mapped() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  return mapped();
}

// foot, the Wayland terminal, running `cat` into a file of the test's: what the user types or pastes into
// it ends up there, a line once Return ends it. Ended (by its pid) when the object goes.
class FootWritingTo {
 public:
  FootWritingTo(const testsupport::TestDesktop& desktop, std::filesystem::path file)
      : desktop_(desktop), file_(std::move(file)) {
    platform::process::SpawnOptions spawn;
    spawn.pipeStdin = false;
    spawn.pipeStdout = false;
    spawn.environment = desktop.environment();
    child_.emplace(platform::process::ChildProcess::spawn(testsupport::findProgram("foot"),
                                                          {"sh", "-c", "exec cat > '" + file_.string() + "'"}, spawn));
  }
  ~FootWritingTo() {
    if (child_ && child_->isRunning()) child_->signal(SIGTERM);
  }
  FootWritingTo(const FootWritingTo&) = delete;
  FootWritingTo& operator=(const FootWritingTo&) = delete;

  // True once sway gives foot's window the keyboard focus (a new window takes it), within 20 seconds.
  [[nodiscard]] bool focused() const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      const auto view = testsupport::focusedView(desktop_);
      if (view && view->appId == kAppId) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  [[nodiscard]] std::string written() const {
    std::ifstream in(file_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Waits until the file holds `text`, within ten seconds.
  [[nodiscard]] bool waitForWritten(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (written() != text && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return written() == text;
  }
  // foot's own, as a user starts it: the paste chord is chosen by it.
  static constexpr const char* kAppId = "foot";

 private:
  const testsupport::TestDesktop& desktop_;
  std::filesystem::path file_;
  std::optional<platform::process::ChildProcess> child_;
};

class DictationOnSway : public ::testing::Test {
 protected:
  // The application started, with the Wayland fixture in front again; empty when so, else what failed.
  std::string startOn(const testsupport::TestDesktop& desktop, testsupport::DictatingApp& rig) {
    testsupport::FixtureProcess::Options options("Wayland Target", "fixture-sway-dictation");
    options.wayland = true;
    fixture_ = testsupport::FixtureProcess::start(desktop, options);
    // The user goes back to the Wayland window once the main window is there.
    return startThenFocus(rig, [&] { return mainWindowMapped(desktop) && fixture_->activate(); });
  }
  // The application started, then `focus` run to bring the user's window to the front; empty when so.
  static std::string startThenFocus(testsupport::DictatingApp& rig, const std::function<bool()>& focus) {
    const std::string started = rig.start(focus);
    if (!started.empty()) return started;
    if (!rig.home.waitFor("hold key + hot keys bound on sway (fn)")) return "no bindings on sway\n" + rig.home.tail(40);
    return {};
  }
  std::unique_ptr<testsupport::FixtureProcess> fixture_;
};

TEST_F(DictationOnSway, RightCtrlHeldDictatesIntoTheWaylandWindowWhichKeepsTheFocus) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"sway_dictation"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  const std::string started = startOn(desktop, rig);
  ASSERT_TRUE(started.empty()) << started;
  EXPECT_EQ(home.countPrefix("desktop probe: session=wayland"), 1u) << home.tail(40);
  EXPECT_EQ(home.countPrefix("desktop function missing"), 0u) << home.tail(40);

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForField(desktop, rig.app->pid())) << "the recording field";
  const auto focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, "fixture-sway-dictation")
      << "the field never takes the focus; focused: " << focused->x11Class << " \"" << focused->name << "\"";
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(user.release(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(fixture_->waitForText("line", text)) << fixture_->text("line").value_or("(nothing)") << " ≠ " << text;
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt");
  EXPECT_EQ(testsupport::runOn(desktop, {"wl-paste", "-n"}).out, text);
  std::cout << "pasted on sway: " << text << "\n";

  // Quitting removes every binding the application added.
  rig.app->signal(SIGTERM);
  ASSERT_TRUE(testsupport::waitForExit(*rig.app));
  std::string why;
  auto ipc = wl::SwayIpc::connect(desktop.swaysock, why);
  ASSERT_TRUE(ipc) << why;
  const auto config = testsupport::swaymsg(desktop, {"-t", "get_binding_state"});
  for (const std::string& unbind :
       {"unbindsym --no-repeat Control_R", "unbindsym --release Control_R", "unbindsym --no-repeat Ctrl+Alt+period"}) {
    const auto result = ipc->run(unbind, why);
    ASSERT_TRUE(result && result->size() == 1) << why;
    EXPECT_FALSE(result->front().success) << unbind << ": still bound after the application quit";
  }
}

TEST_F(DictationOnSway, TheHotKeyTwiceDictatesAndEscDuringARecordingCancelsWithoutReachingTheWindow) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"sway_dictation_hotkey"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.writeDefaults(R"({"targetMode": "cursor"})");
  const testsupport::AppHome& home = rig.home;
  const std::string started = startOn(desktop, rig);
  ASSERT_TRUE(started.empty()) << started;
  const std::vector<std::string> hotKey = {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"};

  ASSERT_TRUE(wtype(desktop, hotKey));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(wtype(desktop, {"-k", "Escape"}));
  ASSERT_TRUE(home.waitFor("Esc: dictation cancelled")) << home.tail(40);
  ASSERT_TRUE(wtype(desktop, {"x"}));
  EXPECT_TRUE(fixture_->waitForText("line", "x")) << "the window kept the focus; Esc never reached it";

  ASSERT_TRUE(wtype(desktop, hotKey));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 2)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(wtype(desktop, hotKey));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(fixture_->waitForText("line", "x" + text))
      << fixture_->text("line").value_or("(nothing)") << " ≠ x" << text;
  EXPECT_EQ(testsupport::runOn(desktop, {"wl-paste", "-n"}).out, text);
}

// A native terminal: foot takes Ctrl+Shift+V, and with "Enter nach dem Einfügen" on, the Return that follows
// ends the line cat writes out.
TEST_F(DictationOnSway, RightCtrlHeldDictatesIntoFootWithItsPasteChordAndReturn) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  if (testsupport::findProgram("foot").empty())
    QUINDLE_FIXTURE_MISSING() << "foot is needed (scripts/deps installs it)";
  testing::TempFolder folder{"sway_dictation_foot"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.writeDefaults(R"({"pressEnter": true})");
  const testsupport::AppHome& home = rig.home;
  std::unique_ptr<FootWritingTo> foot;
  const std::string started = startThenFocus(rig, [&] {
    if (!mainWindowMapped(desktop)) return false;
    foot = std::make_unique<FootWritingTo>(desktop, folder.path() / "typed.txt");
    return foot->focused();
  });
  ASSERT_TRUE(started.empty()) << started;

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(user.release(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  ASSERT_TRUE(home.waitFor("Enter pressed after paste")) << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(foot->waitForWritten(text + "\n"))
      << "foot's cat wrote \"" << foot->written() << "\", not \"" << text << "\" and a line end\n"
      << home.tail(40);
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt und Enter gedrückt");
  const auto focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, FootWritingTo::kAppId) << "foot kept the focus";
}

}  // namespace
}  // namespace quindle::app
