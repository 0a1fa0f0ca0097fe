// A whole dictation on sway: the real application on XWayland, a native Wayland window in front, the
// application's keys bound over sway's IPC, a held-out recording played into its input while Right Ctrl
// is held on a keyboard of the seat, and the text arriving in the Wayland window through the virtual
// keyboard, on the clipboard (read through data control) and in the history; the bindings gone once the
// application has quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/field/data/FieldContent.h"
#include "platform/desktop/wayland/CompositorKeyMap.h"
#include "platform/desktop/wayland/SwayBindingEvents.h"
#include "platform/desktop/wayland/SwayBindingKeeper.h"
#include "platform/desktop/wayland/SwayIpc.h"
#include "platform/desktop/wayland/SwayKeyBindings.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "platform/foundation/process/ChildProcess.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/BusFocus.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/LayerClickCatcher.h"
#include "tests/desktop/support/Screenshot.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/VirtualPointer.h"
#include "tests/desktop/support/WaylandClient.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnvironment.h"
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
  // `key` pressed and let go with `held` held around it, the last held let go first.
  bool chord(std::initializer_list<std::uint32_t> held, std::uint32_t key) {
    bool sent = true;
    for (const auto modifier : held) sent = sent && press(modifier);
    sent = sent && press(key) && release(key);
    for (auto modifier = std::rbegin(held); modifier != std::rend(held); ++modifier) sent = release(*modifier) && sent;
    return sent;
  }
};

bool wtype(const testsupport::TestDesktop& desktop, std::vector<std::string> args) {
  args.insert(args.begin(), "wtype");
  return testsupport::runOn(desktop, args).status == 0;
}

// Waits until sway shows the application's main window: sway focuses it when it maps it, which may come
// after the log says it is shown.
bool mainWindowMapped(const testsupport::TestDesktop& desktop) {
  const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
  auto mapped = [&] {
    const auto views = testsupport::swayViews(desktop);
    return std::any_of(views.begin(), views.end(), [](const auto& v) { return v.x11Class == "Quindle"; });
  };
  while (!mapped() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  return mapped();
}

// Waits until sway shows a window of process `pid` (the application's main window on Qt's Wayland platform).
bool windowOfMapped(const testsupport::TestDesktop& desktop, int pid) {
  const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
  auto mapped = [&] {
    const auto views = testsupport::swayViews(desktop);
    return std::any_of(views.begin(), views.end(), [pid](const auto& v) { return v.pid == pid; });
  };
  while (!mapped() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  return mapped();
}

// Where a picture of the test is kept after it: build/test/pictures/sway/<name>.
std::string keptPicture(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "sway";
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

// Where the screen changed since `before`, once it has, within the effects' deadline: what a surface no IPC lists
// (the overlay layer's) covers once shown. The picture is also written to `png`.
std::optional<testsupport::PixelArea> waitForChange(const testsupport::TestDesktop& desktop,
                                                    const testsupport::Screenshot& before, const std::string& png) {
  const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
  for (;;) {
    const auto now = testsupport::takeScreenshot(desktop);
    if (now) {
      if (auto area = testsupport::changedArea(before, *now)) {
        (void)testsupport::takeScreenshot(desktop, png);
        return area;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

// The screen once two pictures 300 ms apart show the same (within ten seconds; the last one after that).
std::optional<testsupport::Screenshot> settledScreen(const testsupport::TestDesktop& desktop) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto first = testsupport::takeScreenshot(desktop);
    std::this_thread::sleep_for(300ms);
    auto second = testsupport::takeScreenshot(desktop);
    if (!first || !second) return std::nullopt;
    if (!testsupport::changedArea(*first, *second) || std::chrono::steady_clock::now() > until) return second;
  }
}

// The centre of the field's Enter switch, in output pixels, for a field drawn over `field`: the band row's
// second part, 29 points above the field's bottom edge (as the field's own click self-test aims).
std::pair<int, int> enterSwitchOf(const testsupport::PixelArea& field) {
  const auto& widths = FieldContent::partWidths;
  const double x = 12 + widths[0] + 8 + widths[1] / 2;
  return {field.x + static_cast<int>(x), field.y + field.height - 29};
}

// A surface of one colour over the whole screen, above every window that is not fullscreen and beneath the
// overlay layer, where the field shows: a screenshot then shows the field alone on it, and a click beside the
// field reaches it, a native Wayland client. It never takes the keyboard, so the window in front keeps the
// focus.
std::unique_ptr<testsupport::LayerClickCatcher> backdropOn(const testsupport::TestDesktop& desktop) {
  std::string why;
  auto backdrop = testsupport::LayerClickCatcher::create(desktop, 0, 0, 1280, 720, why);
  EXPECT_TRUE(backdrop) << why;
  return backdrop;
}

// The field over a settled screen `before`, once it shows: where the screen changed, its picture kept as `png`.
std::optional<testsupport::PixelArea> fieldOver(const testsupport::TestDesktop& desktop,
                                                const testsupport::Screenshot& before, const std::string& png) {
  auto field = waitForChange(desktop, before, keptPicture(png));
  if (field) {
    std::cout << "field at " << field->x << "," << field->y << " " << field->width << "×" << field->height << " ("
              << keptPicture(png) << ")\n";
  }
  return field;
}

// Whether the accessibility bus names a window of the application active or an element of it focused.
bool holdsKeyboard(const testsupport::BusFocus& focus) { return focus.holdsKeyboard(); }
bool holdsNothing(const testsupport::BusFocus& focus) { return !focus.holdsKeyboard(); }

// What the accessibility bus says the application of `pid` holds of the keyboard now; "nothing" when it holds
// none, else what.
std::string keyboardOnTheBus(const testsupport::TestDesktop& desktop, int pid) {
  const auto focus = testsupport::busFocusOf(desktop, pid);
  if (!focus) return "(the bus did not answer)";
  return focus->holdsKeyboard() ? focus->describe() : "nothing";
}

// The failure message of a wait for the application to let the keyboard go: the last reading (or that the bus
// did not answer), whether sway still answers with its log's end, and the application's log.
std::string stillHeld(const std::optional<testsupport::BusFocus>& reading, const testsupport::TestDesktop& desktop,
                      const std::string& desktopFolder, const testsupport::AppHome& home) {
  return (reading ? reading->describe() : "(the bus did not answer)") + "\n" +
         testsupport::swayState(desktop, desktopFolder) + "\n" + home.tail(40);
}

// foot, the Wayland terminal, running `cat` into a file of the test's: what the user types or pastes into
// it ends up there, a line once Return ends it. Ended (by its pid) when the object goes.
// Sway without XWayland with foot and grim, and the application on it with `defaults` and the trained model:
// what is missing, if anything, and a start that waits until its main window, sway's bindings and its model
// are there. Without an X display the keys come from sway's bindings alone (no X11 key listener to wait for).
class SwayWithoutX {
 public:
  SwayWithoutX(const char* folder, const std::string& defaults) : own_("sway-nox"), folder_{folder} {
    if (!own_) {
      missing_ = own_.why();
    } else if (testsupport::findProgram("foot").empty() || testsupport::findProgram("grim").empty()) {
      missing_ = "foot and grim are needed (scripts/deps installs them)";
    } else {
      rig_.emplace(own_.desktop(), folder_.path());
      missing_ = rig_->missing();
      if (missing_.empty()) rig_->writeDefaults(defaults);
    }
  }
  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] const testsupport::TestDesktop& desktop() const { return own_.desktop(); }
  [[nodiscard]] testsupport::DictatingApp& rig() { return *rig_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
  [[nodiscard]] const std::string& desktopFolder() const { return own_.folder(); }
  // Empty once the application is up, else what was not there and the log's tail.
  std::string start() {
    if (!desktop().display.empty()) return "an X display on a sway without XWayland";
    rig_->launch();
    const testsupport::AppHome& home = rig_->home;
    // A start on a loaded machine took more than a minute.
    if (!home.waitFor("main window shown", 1, testsupport::kStartDeadline)) return "no main window\n" + home.tail(40);
    if (!home.waitFor("hold key + hot keys bound on sway (fn)")) return "no bindings\n" + home.tail(40);
    if (!home.waitForPrefix("model: ready after", 1, std::chrono::seconds(120))) return "no model\n" + home.tail(40);
    if (!windowOfMapped(desktop(), rig_->app->pid())) return "the main window, a native one, is not mapped";
    return {};
  }

 private:
  testsupport::OwnDesktop own_;
  testing::TempFolder folder_;
  std::optional<testsupport::DictatingApp> rig_;
  std::string missing_;
};

class FootWritingTo {
 public:
  // `appId` other than foot's own tells a second terminal apart.
  FootWritingTo(const testsupport::TestDesktop& desktop, std::filesystem::path file, std::string appId = kAppId)
      : desktop_(desktop), file_(std::move(file)), appId_(std::move(appId)) {
    platform::process::SpawnOptions spawn;
    spawn.pipeStdin = false;
    spawn.pipeStdout = false;
    spawn.environment = desktop.environment();
    child_.emplace(platform::process::ChildProcess::spawn(
        testsupport::findProgram("foot"), {"--app-id=" + appId_, "sh", "-c", "exec cat > '" + file_.string() + "'"},
        spawn));
  }
  ~FootWritingTo() {
    if (child_ && child_->isRunning()) child_->signal(SIGTERM);
  }
  FootWritingTo(const FootWritingTo&) = delete;
  FootWritingTo& operator=(const FootWritingTo&) = delete;

  // True once sway gives foot's window the keyboard focus (a new window takes it), within the effects' deadline.
  [[nodiscard]] bool focused() const {
    const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
    for (;;) {
      const auto view = testsupport::focusedView(desktop_);
      if (view && view->appId == appId_) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  [[nodiscard]] std::string written() const {
    std::ifstream in(file_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Waits until the file holds `text`, within the effects' deadline.
  [[nodiscard]] bool waitForWritten(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
    while (written() != text && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return written() == text;
  }
  // foot's own, as a user starts it: the paste chord is chosen by it.
  static constexpr const char* kAppId = "foot";

 private:
  const testsupport::TestDesktop& desktop_;
  std::filesystem::path file_;
  std::string appId_;
  std::optional<platform::process::ChildProcess> child_;
};

// The end of a dictation as the user meets it: the held-out recording played, the dictation ended by `end`
// (the hold key let go, the hot key pressed again), the log's `landed` line within five minutes and the
// newest entry of the settled history, whose text must not be empty unless `anyText`. Then, each where given: the text
// where it should be (`arrived` given the text, with `seen` saying what is there instead), the entry's status (exactly,
// or its start), the clipboard holding the text (read through data control), no log line that the user left the target,
// and the window of `focusedAppId` with the focus. The entry in `entry`.
struct DictationTail {
  std::function<bool()> end;
  std::string landed = "result auto-pasted at cursor (waited ";
  bool anyText = false;
  std::function<bool(const std::string& text)> arrived;
  std::function<std::string()> seen;
  std::optional<std::string> status;
  std::optional<std::string> statusStart;
  bool onClipboard = false;
  bool userStayed = false;
  std::optional<std::string> focusedAppId;
};

void finishDictation(const testsupport::TestDesktop& desktop, testsupport::DictatingApp& rig, const DictationTail& tail,
                     History::Entry* entry = nullptr) {
  const testsupport::AppHome& home = rig.home;
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(tail.end());
  ASSERT_TRUE(home.waitForPrefix(tail.landed, 1, std::chrono::seconds(300))) << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  if (!tail.anyText) ASSERT_FALSE(text.empty());
  if (entry != nullptr) *entry = entries.front();
  if (tail.arrived) {
    EXPECT_TRUE(tail.arrived(text)) << (tail.seen ? tail.seen() : std::string()) << " ≠ " << text << "\n"
                                    << home.tail(40);
  }
  const std::string status = entries.front().status.value_or("");
  if (tail.status) EXPECT_EQ(status, *tail.status);
  if (tail.statusStart) EXPECT_TRUE(status.starts_with(*tail.statusStart)) << status;
  if (tail.onClipboard) EXPECT_EQ(testsupport::runOn(desktop, {"wl-paste", "-n"}).out, text) << home.tail(40);
  if (tail.userStayed) EXPECT_EQ(home.countPrefix("user left the target"), 0u) << home.tail(40);
  if (tail.focusedAppId) {
    const auto focused = testsupport::focusedView(desktop);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->appId, *tail.focusedAppId);
  }
}

// The text lands in foot's cat, with the line end the Return after the paste gives.
void landsInFoot(DictationTail& tail, const FootWritingTo& foot) {
  tail.arrived = [&foot](const std::string& text) { return foot.waitForWritten(text + "\n"); };
  tail.seen = [&foot] { return "foot's cat wrote \"" + foot.written() + "\", not the text and a line end"; };
}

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
  // The text lands in the Wayland fixture's line, after `before`.
  DictationTail landsInFixture(std::string before) {
    DictationTail tail;
    tail.arrived = [this, before](const std::string& text) { return fixture_->waitForText("line", before + text); };
    tail.seen = [this] { return fixture_->text("line").value_or("(nothing)"); };
    return tail;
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
  // The main window, focused when it was shown, has let the keyboard go to the fixture.
  const auto settled = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(settled && !settled->holdsKeyboard()) << stillHeld(settled, desktop, desktopOwn.folder(), home);

  auto backdrop = backdropOn(desktop);
  ASSERT_TRUE(backdrop);
  const auto before = settledScreen(desktop);
  ASSERT_TRUE(before) << "grim took no screenshot";

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  EXPECT_TRUE(fieldOver(desktop, *before, "field_recording_on_xwayland.png")) << "the recording field";
  const auto focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, "fixture-sway-dictation")
      << "the field never takes the focus; focused: " << focused->x11Class << " \"" << focused->name << "\"";
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the field never takes the focus";
  DictationTail tail = landsInFixture("");
  tail.end = [&] { return user.release(wl::kKeysymControlR); };
  tail.status = "eingefügt";
  tail.onClipboard = true;
  History::Entry entry;
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail, &entry));
  std::cout << "pasted on sway: " << entry.text << "\n";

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
  DictationTail tail = landsInFixture("x");
  tail.end = [&] { return wtype(desktop, hotKey); };
  tail.onClipboard = true;
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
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
  DictationTail tail;
  tail.end = [&] { return user.release(wl::kKeysymControlR); };
  landsInFoot(tail, *foot);
  tail.status = "eingefügt und Enter gedrückt";
  tail.focusedAppId = FootWritingTo::kAppId;
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
  ASSERT_TRUE(home.waitFor("Enter pressed after paste")) << home.tail(40);
  // The clipboard is looked at again before the Return is due. Our own offer of the text, which XWayland
  // mirrors to X11, is no other program's: nothing is said about one, and the text is not put again.
  for (const auto& line : home.log())
    EXPECT_EQ(line.find("another program"), std::string::npos) << line << "\n" << home.tail(40);
}

// A desktop that sets QT_QPA_PLATFORM=wayland for every Qt program: the application still runs its windows on
// XWayland, its field is a surface of the compositor's overlay layer that never takes the focus, and the text
// lands in the window in front.
TEST_F(DictationOnSway, TheSessionsQtWaylandPlatformIsSetAsideForXWaylandAndTheTextLandsInTheWindowInFront) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"sway_dictation_qt_wayland"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.environment["QT_QPA_PLATFORM"] = "wayland";
  const testsupport::AppHome& home = rig.home;
  const std::string started = startOn(desktop, rig);
  ASSERT_TRUE(started.empty()) << started;
  EXPECT_EQ(home.countPrefix("Qt platform: X11 on XWayland; the session's QT_QPA_PLATFORM=wayland is not followed"), 1u)
      << home.tail(40);
  const auto settled = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(settled && !settled->holdsKeyboard()) << stillHeld(settled, desktop, desktopOwn.folder(), home);

  auto backdrop = backdropOn(desktop);
  ASSERT_TRUE(backdrop);
  const auto before = settledScreen(desktop);
  ASSERT_TRUE(before) << "grim took no screenshot";

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  EXPECT_TRUE(fieldOver(desktop, *before, "field_session_qt_wayland.png"))
      << "the field, a layer surface beside XWayland";
  auto focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, "fixture-sway-dictation") << "the field never takes the focus";
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the field never takes the focus";
  DictationTail tail = landsInFixture("");
  tail.end = [&] { return user.release(wl::kKeysymControlR); };
  tail.anyText = true;
  tail.status = "eingefügt";
  tail.userStayed = true;
  tail.focusedAppId = "fixture-sway-dictation";
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
}

// A sway without XWayland: the application runs on Qt's Wayland platform, and the field is a layer surface of
// the overlay layer. It shows over a fullscreen terminal, takes a virtual pointer's clicks on its Enter switch
// (twice: the second click reaches it as the first did), and never the keyboard: foot keeps the focus.
TEST_F(DictationOnSway, WithoutXWaylandTheFieldIsALayerSurfaceThatTakesClicksButNeverTheFocus) {
  SwayWithoutX sway("sway_nox_field", R"({"pressEnter": true})");
  if (!sway.missing().empty()) QUINDLE_FIXTURE_MISSING() << sway.missing();
  const testsupport::TestDesktop& desktop = sway.desktop();
  testsupport::DictatingApp& rig = sway.rig();
  const testsupport::AppHome& home = rig.home;
  // The user's mouse is there before the application: a pointer added later reaches a client only once it
  // has asked the seat for it anew.
  std::string why;
  auto pointer = testsupport::VirtualPointer::create(desktop, 1280, 720, why);
  ASSERT_TRUE(pointer) << why;
  const std::string notStarted = sway.start();
  ASSERT_TRUE(notStarted.empty()) << notStarted;
  // The bus tells a window of the application holding the keyboard: the main window, focused when sway maps it.
  const auto mainWindowFocused = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsKeyboard);
  ASSERT_TRUE(mainWindowFocused && mainWindowFocused->holdsKeyboard())
      << "the bus never named the main window active\n"
      << (mainWindowFocused ? mainWindowFocused->describe() : "");
  FootWritingTo foot(desktop, sway.folder() / "typed.txt");
  ASSERT_TRUE(foot.focused());
  const auto left = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(left && !left->holdsKeyboard()) << (left ? left->describe() : "(the bus did not answer)");
  EXPECT_EQ(home.countPrefix("field and picker: layer surfaces of the compositor"), 1u) << home.tail(40);
  // Sway binds the hot keys itself: nothing was taken from us, there was no X display to grab them on.
  EXPECT_EQ(home.count("hotkeys: no X11 display to grab them on"), 1u) << home.tail(40);
  EXPECT_EQ(home.countPrefix("hotkeys NOT available"), 0u) << home.tail(40);
  ASSERT_EQ(testsupport::swaymsg(desktop, {"[app_id=foot] fullscreen enable"}).status, 0);
  // The terminal alone on the screen, drawn at its full size.
  const auto before = settledScreen(desktop);
  ASSERT_TRUE(before) << "grim took no screenshot";

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  const std::string picture = keptPicture("field_layer_surface_over_foot.png");
  const auto field = waitForChange(desktop, *before, picture);
  ASSERT_TRUE(field) << "nothing showed over the fullscreen terminal\n" << home.tail(40);
  std::cout << "field at " << field->x << "," << field->y << " " << field->width << "×" << field->height << " ("
            << picture << ")\n";
  EXPECT_GT(field->width, 200);
  auto focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, FootWritingTo::kAppId) << "the field never takes the focus";
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the field never takes the focus";

  const auto [x, y] = enterSwitchOf(*field);
  ASSERT_TRUE(pointer->moveTo(x, y));
  ASSERT_TRUE(pointer->click());
  EXPECT_TRUE(home.waitFor("switches in field: Einfügen ON, Enter OFF")) << home.tail(40);
  ASSERT_TRUE(pointer->click());
  EXPECT_TRUE(home.waitFor("switches in field: Einfügen ON, Enter ON")) << home.tail(40);
  focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, FootWritingTo::kAppId) << "clicks on the field leave the focus where it was";
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "clicks on the field leave the focus where it was";

  // The Enter switch is on again: the Return after the paste ends the line cat writes out.
  DictationTail tail;
  tail.end = [&] { return user.release(wl::kKeysymControlR); };
  landsInFoot(tail, foot);
  tail.status = "eingefügt und Enter gedrückt";
  tail.onClipboard = true;
  tail.userStayed = true;
  tail.focusedAppId = FootWritingTo::kAppId;
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
}

// Sway without XWayland: the dictation takes foot, in front when it starts, as its target through sway's
// IPC; the user moves to another terminal while speaking, and the text still goes into foot (sway's focus
// moved there for the paste), after which the user is taken back to where they went. While the field is up the
// accessibility bus names nothing of the application active or focused.
TEST_F(DictationOnSway, WithoutXWaylandTheTextGoesBackToTheNativeWindowInFrontWhenTheDictationStarted) {
  SwayWithoutX sway("sway_nox_target", R"({"pressEnter": true})");
  if (!sway.missing().empty()) QUINDLE_FIXTURE_MISSING() << sway.missing();
  const testsupport::TestDesktop& desktop = sway.desktop();
  testsupport::DictatingApp& rig = sway.rig();
  const testsupport::AppHome& home = rig.home;
  const std::string notStarted = sway.start();
  ASSERT_TRUE(notStarted.empty()) << notStarted;
  FootWritingTo other(desktop, sway.folder() / "elsewhere.txt", "elsewhere");
  ASSERT_TRUE(other.focused());
  FootWritingTo foot(desktop, sway.folder() / "typed.txt");
  ASSERT_TRUE(foot.focused());
  const auto left = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(left && !left->holdsKeyboard()) << (left ? left->describe() : "(the bus did not answer)");
  const auto before = settledScreen(desktop);
  ASSERT_TRUE(before) << "grim took no screenshot";

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("target: ", 1)) << home.tail(40);
  ASSERT_TRUE(waitForChange(desktop, *before, keptPicture("field_over_foot_without_x.png")))
      << "the field did not show\n"
      << home.tail(40);
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the field never takes the focus";
  const auto lines = home.log();
  const auto target = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("target: "); });
  ASSERT_NE(target, lines.end());
  EXPECT_NE(*target, "target: wo der Cursor gerade blinkt") << home.tail(40);
  EXPECT_NE(target->find("foot"), std::string::npos) << *target;
  std::cout << *target << "\n";
  // The field as the user sees it once its drawing settles: it names the target.
  const std::string picture = keptPicture("field_names_foot_without_x.png");
  const auto settled = std::chrono::steady_clock::now() + 5s;
  for (auto last = testsupport::takeScreenshot(desktop); last && std::chrono::steady_clock::now() < settled;) {
    std::this_thread::sleep_for(200ms);
    auto now = testsupport::takeScreenshot(desktop, picture);
    if (!now || !testsupport::changedArea(*last, *now)) break;
    last = std::move(now);
  }
  std::cout << "field picture: " << picture << "\n";

  // The user moves to the other terminal while speaking.
  ASSERT_EQ(testsupport::swaymsg(desktop, {"[app_id=elsewhere] focus"}).status, 0);
  ASSERT_TRUE(other.focused());
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the field never takes the focus";
  DictationTail tail;
  tail.end = [&] { return user.release(wl::kKeysymControlR); };
  tail.landed = "result pasted into target «";
  landsInFoot(tail, foot);
  tail.statusStart = "eingefügt und Enter gedrückt in ";
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
  EXPECT_EQ(other.written(), "") << "nothing lands where the user went";
  EXPECT_TRUE(other.focused()) << "the user is taken back\n" << home.tail(40);
  for (const auto& line : home.log()) {
    if (line.starts_with("target «") || line.starts_with("result pasted") || line.starts_with("user left"))
      std::cout << line << "\n";
  }
}

// Sway without XWayland: the target picker, opened as a user opens it (D with the hold key held while
// recording), shows over a fullscreen foot as a layer surface: sway's tree lists no window of the application
// beside its main window, foot keeps the focus, and the accessibility bus names nothing of the application
// active or focused. Esc closes it, and the dictation still goes into foot.
TEST_F(DictationOnSway, WithoutXWaylandThePickerIsALayerSurfaceThatLeavesTheFocusWithFoot) {
  SwayWithoutX sway("sway_nox_picker", R"({"pressEnter": true})");
  if (!sway.missing().empty()) QUINDLE_FIXTURE_MISSING() << sway.missing();
  const testsupport::TestDesktop& desktop = sway.desktop();
  testsupport::DictatingApp& rig = sway.rig();
  const testsupport::AppHome& home = rig.home;
  const std::string notStarted = sway.start();
  ASSERT_TRUE(notStarted.empty()) << notStarted;
  FootWritingTo foot(desktop, sway.folder() / "typed.txt");
  ASSERT_TRUE(foot.focused());
  ASSERT_EQ(testsupport::swaymsg(desktop, {"[app_id=foot] fullscreen enable"}).status, 0);
  const auto before = settledScreen(desktop);
  ASSERT_TRUE(before) << "grim took no screenshot";
  const auto settled = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(settled && !settled->holdsKeyboard()) << stillHeld(settled, desktop, sway.desktopFolder(), home);

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("target: ", 1)) << home.tail(40);
  const auto field = waitForChange(desktop, *before, keptPicture("picker_field_before.png"));
  ASSERT_TRUE(field) << "the field did not show\n" << home.tail(40);

  ASSERT_TRUE(wtype(desktop, {"-M", "ctrl", "-k", "d", "-m", "ctrl"}));
  ASSERT_TRUE(home.waitForPrefix("target list opened: ", 1)) << home.tail(40);
  // The picker draws beside the field: the screen changes beyond the field's place.
  const std::string picture = keptPicture("picker_layer_surface_over_foot.png");
  std::optional<testsupport::PixelArea> shown;
  auto beyondField = [&] {
    return shown && (shown->x < field->x - 20 || shown->y < field->y - 20 ||
                     shown->x + shown->width > field->x + field->width + 20 ||
                     shown->y + shown->height > field->y + field->height + 20);
  };
  for (const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
       !beyondField() && std::chrono::steady_clock::now() < until;) {
    if (const auto now = testsupport::takeScreenshot(desktop, picture)) shown = testsupport::changedArea(*before, *now);
    if (!beyondField()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(beyondField()) << "nothing showed beside the field (" << picture << ")\n" << home.tail(40);
  std::cout << "field and picker within " << shown->x << "," << shown->y << " " << shown->width << "×" << shown->height
            << " (" << picture << ")\n";
  const auto views = testsupport::swayViewsOf(desktop, rig.app->pid());
  EXPECT_EQ(views.size(), 1u) << "the picker is no window of sway's: only the main window is listed";
  const auto focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, FootWritingTo::kAppId) << "the picker never takes the focus";
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the picker never takes the focus";

  ASSERT_TRUE(wtype(desktop, {"-k", "Escape"}));
  DictationTail tail;
  tail.end = [&] { return user.release(wl::kKeysymControlR); };
  tail.landed = "result ";
  landsInFoot(tail, foot);
  tail.statusStart = "eingefügt und Enter gedrückt";
  tail.userStayed = true;
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
  EXPECT_EQ(home.countPrefix("Esc: dictation cancelled"), 0u) << "Esc went to the picker\n" << home.tail(40);
}

// Sway without XWayland, the user's keyboard layout changed mid-session to Dvorak (sway gives every keyboard
// of the seat the new map, the application's own too): the hot key moves with its place (Ctrl+Alt and the key
// at the period's place, which gives "v" on Dvorak), and the paste's keys still reach foot as Ctrl+Shift+V and
// Return: on the map sway imposed, the key the application had chosen for V would give "k". The field, up on the
// new map, takes nothing of the keyboard on the accessibility bus.
TEST_F(DictationOnSway, WithoutXWaylandAKeyboardLayoutChangedMidSessionMovesTheHotKeyAndThePasteStillLands) {
  SwayWithoutX sway("sway_nox_layout", R"({"pressEnter": true, "targetMode": "cursor"})");
  if (!sway.missing().empty()) QUINDLE_FIXTURE_MISSING() << sway.missing();
  const testsupport::TestDesktop& desktop = sway.desktop();
  testsupport::DictatingApp& rig = sway.rig();
  const testsupport::AppHome& home = rig.home;
  const std::string notStarted = sway.start();
  ASSERT_TRUE(notStarted.empty()) << notStarted;
  FootWritingTo foot(desktop, sway.folder() / "typed.txt");
  ASSERT_TRUE(foot.focused());

  UserKeyboard user(desktop);
  // A variant counts only with its layout named.
  ASSERT_EQ(testsupport::swaymsg(desktop, {"input type:keyboard xkb_layout us"}).status, 0);
  ASSERT_EQ(testsupport::swaymsg(desktop, {"input type:keyboard xkb_variant dvorak"}).status, 0);
  // The user types on the changed keyboard (a Shift alone types nothing into foot).
  ASSERT_TRUE(user.press(0xffe1) && user.release(0xffe1));
  EXPECT_TRUE(
      home.waitFor("keys: the keyboard layout changed; hot keys bound on sway as Ctrl+Alt+v, Ctrl+Alt+z, "
                   "Ctrl+Alt+w"))
      << home.tail(40);
  EXPECT_TRUE(home.waitForPrefix("paste: the keyboard layout changed; V is typed at key code ", 1)) << home.tail(40);
  const auto left = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(left && !left->holdsKeyboard()) << (left ? left->describe() : "(the bus did not answer)");
  const auto before = settledScreen(desktop);
  ASSERT_TRUE(before) << "grim took no screenshot";

  // Ctrl+Alt and the key at the period's place, as sway reads it on Dvorak.
  const std::vector<std::string> hotKey = {"-M", "ctrl", "-M", "alt", "-k", "v", "-m", "alt", "-m", "ctrl"};
  ASSERT_TRUE(wtype(desktop, hotKey));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(waitForChange(desktop, *before, keptPicture("field_over_foot_after_layout_change.png")))
      << "the field did not show\n"
      << home.tail(40);
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the field never takes the focus";
  DictationTail tail;
  tail.end = [&] { return wtype(desktop, hotKey); };
  landsInFoot(tail, foot);
  tail.status = "eingefügt und Enter gedrückt";
  tail.focusedAppId = FootWritingTo::kAppId;
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
}

// The field on XWayland under sway, clicked as a user clicks with a mouse: once on its body, then twice on
// its Enter switch. Every click reaches the field (the switch flips twice), none reaches the main window
// beneath it, foot keeps the focus throughout, and the accessibility bus names nothing of the application
// active or focused once the field shows and after the clicks.
TEST_F(DictationOnSway, ClicksOnTheFieldsBodyAndTwiceOnItsEnterSwitchReachTheFieldAndLeaveTheFocus) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  if (testsupport::findProgram("foot").empty())
    QUINDLE_FIXTURE_MISSING() << "foot is needed (scripts/deps installs it)";
  testing::TempFolder folder{"sway_field_clicks"};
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
  const auto settled = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(settled && !settled->holdsKeyboard()) << stillHeld(settled, desktop, desktopOwn.folder(), home);
  std::string why;
  auto pointer = testsupport::VirtualPointer::create(desktop, 1280, 720, why);
  ASSERT_TRUE(pointer) << why;
  auto beneath = backdropOn(desktop);
  ASSERT_TRUE(beneath);
  const auto before = settledScreen(desktop);
  ASSERT_TRUE(before) << "grim took no screenshot";

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  const auto field = fieldOver(desktop, *before, "field_on_xwayland.png");
  ASSERT_TRUE(field) << "nothing showed over the surface beneath\n" << home.tail(40);
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "the field never takes the focus";

  // The body: the field's top left, away from its buttons.
  ASSERT_TRUE(pointer->moveTo(field->x + 40, field->y + 30));
  ASSERT_TRUE(pointer->click());
  const auto [x, y] = enterSwitchOf(*field);
  ASSERT_TRUE(pointer->moveTo(x, y));
  ASSERT_TRUE(pointer->click());
  EXPECT_TRUE(home.waitFor("switches in field: Einfügen ON, Enter OFF")) << home.tail(40);
  ASSERT_TRUE(pointer->click());
  EXPECT_TRUE(home.waitFor("switches in field: Einfügen ON, Enter ON")) << home.tail(40);
  EXPECT_FALSE(beneath->nextPress(200ms)) << "a click on the field reached the surface beneath";
  const auto focused = testsupport::focusedView(desktop);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->appId, FootWritingTo::kAppId)
      << "clicks on the field leave the focus where it was; focused: " << focused->x11Class << " \"" << focused->name
      << "\"";
  EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing") << "clicks on the field leave the focus where it was";
  EXPECT_EQ(home.countPrefix("user left the target"), 0u) << home.tail(40);

  DictationTail tail;
  tail.end = [&] { return user.release(wl::kKeysymControlR); };
  tail.anyText = true;
  landsInFoot(tail, *foot);
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
}

// The field of the application on XWayland under sway takes clicks only where it is drawn, in each of its
// sizes and forms, and lets those beside its rounded corners through to a native Wayland surface beneath it.
// The field starts as the narrow bar; the pixel beside its rounded corner goes to the surface beneath; a click
// on its body opens it into the form chosen ("Gross", "Hochkant", "Mini (Quadrat)"), and there the pixel
// beside its corner again goes beneath. In the wide form two clicks on the Enter switch (in rows the bar did
// not cover) reach the field and nothing beneath. Foot keeps the focus (in sway's tree, and on the
// accessibility bus nothing of the application is active or focused after the clicks) and the text lands
// there with its Return.
TEST_F(DictationOnSway, TheFieldTakesClicksWhereItIsDrawnAfterChangingSizeAndLetsThoseBesideItsCornersThrough) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  if (testsupport::findProgram("foot").empty() || testsupport::findProgram("grim").empty())
    QUINDLE_FIXTURE_MISSING() << "foot and grim are needed (scripts/deps installs them)";
  std::string why;
  auto pointer = testsupport::VirtualPointer::create(desktop, 1280, 720, why);
  ASSERT_TRUE(pointer) << why;
  for (const std::string layout : {"wide", "tall", "square"}) {
    SCOPED_TRACE(layout);
    testing::TempFolder folder{"sway_field_outline"};
    testsupport::DictatingApp rig(desktop, folder.path());
    if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
    rig.writeDefaults(R"({"pressEnter": true, "hudMinimized": true, "hudLayout": ")" + layout + R"("})");
    const testsupport::AppHome& home = rig.home;
    std::unique_ptr<FootWritingTo> foot;
    const std::string started = startThenFocus(rig, [&] {
      if (!mainWindowMapped(desktop)) return false;
      foot = std::make_unique<FootWritingTo>(desktop, folder.path() / "typed.txt");
      return foot->focused();
    });
    ASSERT_TRUE(started.empty()) << started;
    EXPECT_EQ(home.countPrefix("field: a layer surface of the compositor beside XWayland"), 1u) << home.tail(40);
    auto beneath = backdropOn(desktop);
    ASSERT_TRUE(beneath);
    // Nothing covers the surface beneath yet: a click there reaches it.
    ASSERT_TRUE(pointer->moveTo(100, 100));
    ASSERT_TRUE(pointer->click());
    ASSERT_EQ(beneath->nextPress(testsupport::kEffectDeadline), std::pair(100, 100));
    const auto settled = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
    ASSERT_TRUE(settled && !settled->holdsKeyboard()) << (settled ? settled->describe() : "(the bus did not answer)");
    const auto before = settledScreen(desktop);
    ASSERT_TRUE(before) << "grim took no screenshot";

    UserKeyboard user(desktop);
    ASSERT_TRUE(user.press(wl::kKeysymControlR));
    ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
    const auto bar = fieldOver(desktop, *before, "field_bar_" + layout + "_on_xwayland.png");
    ASSERT_TRUE(bar) << "nothing showed over the surface beneath\n" << home.tail(40);
    // The bottom-left pixel of what the field draws lies outside its rounded outline.
    auto clickBesideCorner = [&](const testsupport::PixelArea& field) {
      const int x = field.x;
      const int y = field.y + field.height - 1;
      ASSERT_TRUE(pointer->moveTo(x, y));
      ASSERT_TRUE(pointer->click());
      const auto press = beneath->nextPress(testsupport::kEffectDeadline);
      ASSERT_TRUE(press) << "the click beside the corner did not reach the surface beneath\n" << home.tail(20);
      EXPECT_EQ(*press, std::pair(x, y));
    };
    {
      SCOPED_TRACE("bar");
      clickBesideCorner(*bar);
    }

    ASSERT_TRUE(pointer->moveTo(bar->x + 40, bar->y + bar->height / 2));
    ASSERT_TRUE(pointer->click());
    ASSERT_TRUE(home.waitFor("field expanded")) << home.tail(40);
    EXPECT_FALSE(beneath->nextPress(200ms)) << "the click on the bar reached the surface beneath";
    // The pointer, which screenshots show, back where it stood in the picture before the field.
    ASSERT_TRUE(pointer->moveTo(100, 100));
    std::optional<testsupport::PixelArea> open;
    ASSERT_TRUE(testsupport::waitForEffect("the bar to open into the " + layout + " form", [&] {
      const auto now = testsupport::takeScreenshot(desktop);
      open = now ? testsupport::changedArea(*before, *now) : std::nullopt;
      if (!open) return testsupport::Look{false, "no field shown"};
      const bool resized = open->width != bar->width || open->height != bar->height;
      return testsupport::Look{resized,
                               "the field still " + std::to_string(open->width) + "×" + std::to_string(open->height)};
    }));
    (void)testsupport::takeScreenshot(desktop, keptPicture("field_" + layout + "_on_xwayland.png"));
    std::cout << layout << " at " << open->x << "," << open->y << " " << open->width << "×" << open->height << "\n";
    {
      SCOPED_TRACE("opened");
      clickBesideCorner(*open);
    }

    if (layout == "wide") {
      const auto [x, y] = enterSwitchOf(*open);
      ASSERT_GT(y, bar->y + bar->height) << "the switch lies in rows the bar did not cover";
      ASSERT_TRUE(pointer->moveTo(x, y));
      ASSERT_TRUE(pointer->click());
      EXPECT_TRUE(home.waitFor("switches in field: Einfügen ON, Enter OFF")) << home.tail(40);
      ASSERT_TRUE(pointer->click());
      EXPECT_TRUE(home.waitFor("switches in field: Einfügen ON, Enter ON")) << home.tail(40);
      EXPECT_FALSE(beneath->nextPress(200ms)) << "a click on the field reached the surface beneath";
    }
    const auto focused = testsupport::focusedView(desktop);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->appId, FootWritingTo::kAppId)
        << "clicks on the field leave the focus where it was; focused: " << focused->x11Class << " \"" << focused->name
        << "\"";
    EXPECT_EQ(keyboardOnTheBus(desktop, rig.app->pid()), "nothing")
        << "clicks on the field leave the focus where it was";
    EXPECT_EQ(home.countPrefix("user left the target"), 0u) << home.tail(40);

    DictationTail tail;
    tail.end = [&] { return user.release(wl::kKeysymControlR); };
    tail.anyText = true;
    landsInFoot(tail, *foot);
    ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
  }
}

// The application killed with SIGKILL cannot remove its bindings; its keeper does, and sway no longer
// swallows the hot key: pressed after the kill, it runs no binding of the application's. A binding of the
// test's own, pressed after it, marks the end of what the hot key did.
TEST(DictationOnSwayKilled, AfterKillNineTheHotKeyIsNoLongerBound) {
  testing::TempFolder folder{"sway_killed"};
  const auto config = folder.path() / "sway-extra.config";
  std::ofstream(config) << "bindsym Ctrl+Alt+F12 " << wl::SwayKeyBindings::commandFor("test-marker") << "\n";
  testing::ScopedEnvironment extra({{"QUINDLE_SWAY_CONFIG", config.string()}});
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testsupport::AppHome home(folder.path() / "app");
  home.writeDefaults("{}");
  auto app = home.start({}, testsupport::onDesktop(desktop));
  ASSERT_TRUE(home.waitFor("hold key + hot keys bound on sway (fn)", 1, std::chrono::seconds(60))) << home.tail(40);

  std::string why;
  auto events = wl::SwayBindingEvents::subscribe(desktop.swaysock, why);
  ASSERT_TRUE(events) << why;
  const std::vector<std::string> hotKey = {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"};
  const std::vector<std::string> marker = {"-M", "ctrl", "-M", "alt", "-k", "F12", "-m", "alt", "-m", "ctrl"};
  // What the hot key runs, up to the marker.
  auto pressHotKey = [&] {
    std::vector<std::string> ran;
    if (!wtype(desktop, hotKey) || !wtype(desktop, marker)) return ran;
    const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
    while (std::find(ran.begin(), ran.end(), "test-marker") == ran.end() && std::chrono::steady_clock::now() < until) {
      const auto read = events->read(200ms, why);
      if (!read) break;
      ran.insert(ran.end(), read->begin(), read->end());
    }
    return ran;
  };
  const auto alive = pressHotKey();
  EXPECT_EQ(alive, (std::vector<std::string>{"hot-key", "test-marker"})) << "while the application runs";

  ASSERT_TRUE(app.signal(SIGKILL));
  ASSERT_TRUE(testsupport::waitForExit(app));
  // The keeper removes the bindings as soon as it sees the application gone.
  std::vector<std::string> ran;
  const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
  do {
    ran = pressHotKey();
  } while (ran != std::vector<std::string>{"test-marker"} && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(ran, std::vector<std::string>{"test-marker"}) << "sway still runs the dead application's binding";
}

// Right Ctrl held, V pressed twice with it (paste off, then on again), and Right Ctrl let go: the release ends
// the recording though sway runs no release binding after a chord, and not before it. What the user types
// right after the release reaches the window in front, and the text lands there after it.
TEST_F(DictationOnSway, LettingGoOfRightCtrlAfterItsChordsEndsTheRecording) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"sway_chord_release"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  const std::string started = startOn(desktop, rig);
  ASSERT_TRUE(started.empty()) << started;

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  for (std::size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(user.press(wl::kKeysymV) && user.release(wl::kKeysymV));
    ASSERT_TRUE(home.waitFor("key V during recording", n)) << home.tail(40);
  }
  ASSERT_TRUE(home.waitFor("keys: Einfügen an")) << home.tail(40);
  EXPECT_EQ(home.count("hold key released → stop"), 0u) << "the recording ended with Right Ctrl down\n"
                                                        << home.tail(40);
  constexpr std::array<std::uint32_t, 3> kTyped = {0x0078, 0x0079, 0x007a};  // x y z
  DictationTail tail = landsInFixture("xyz");
  tail.end = [&] {
    if (!user.release(wl::kKeysymControlR)) return false;
    for (const std::uint32_t keysym : kTyped) {
      if (!user.press(keysym) || !user.release(keysym)) return false;
    }
    return home.waitFor("hold key released → stop");
  };
  tail.status = "eingefügt";
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail));
  EXPECT_EQ(home.countPrefix("recording STARTED"), 1u) << "one recording, ended by the release\n" << home.tail(40);
}

// During a dictation started with the hot key, the hold key is not held: Ctrl+V is the user's, and pastes in
// their window what they copied there.
TEST_F(DictationOnSway, DuringAHotKeyDictationCtrlVReachesTheUsersWindow) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"sway_ctrl_v_free"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  const std::string started = startOn(desktop, rig);
  ASSERT_TRUE(started.empty()) << started;
  ASSERT_TRUE(wtype(desktop, {"abc"}));
  ASSERT_TRUE(fixture_->waitForText("line", "abc"));
  ASSERT_TRUE(wtype(desktop, {"-M", "ctrl", "-k", "a", "-k", "c", "-m", "ctrl", "-k", "End"}));

  const std::vector<std::string> hotKey = {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"};
  ASSERT_TRUE(wtype(desktop, hotKey));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(wtype(desktop, {"-M", "ctrl", "-k", "v", "-m", "ctrl"}));
  EXPECT_TRUE(fixture_->waitForText("line", "abcabc"))
      << "Ctrl+V did not paste in the window: " << fixture_->text("line").value_or("(nothing)") << "\n"
      << home.tail(40);
  EXPECT_EQ(home.count("key V during recording"), 0u) << home.tail(40);
  ASSERT_TRUE(wtype(desktop, {"-k", "Escape"}));
  EXPECT_TRUE(home.waitFor("Esc: dictation cancelled")) << home.tail(40);
}

// A binding of the user's own in a file their sway configuration includes stays theirs: the application
// does not bind that hot key, says so, and the key runs the user's binding.
TEST(DictationOnSwayUsersConfig, AHotKeyBoundInAnIncludedFileStaysTheUsers) {
  testing::TempFolder folder{"sway_included_binding"};
  std::filesystem::create_directories(folder.path() / "config.d");
  std::ofstream(folder.path() / "config.d" / "keys.conf")
      << "bindsym Ctrl+Alt+comma " << wl::SwayKeyBindings::commandFor("user-own") << "\n";
  const auto config = folder.path() / "sway-extra.config";
  std::ofstream(config) << "include " << (folder.path() / "config.d").string() << "/*.conf\n";
  // sway runs as nobody: the included file is read by it as well as by us.
  for (const auto& p : {folder.path(), folder.path() / "config.d"}) {
    std::filesystem::permissions(p, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  std::filesystem::permissions(folder.path() / "config.d" / "keys.conf", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  testing::ScopedEnvironment extra({{"QUINDLE_SWAY_CONFIG", config.string()}});
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testsupport::AppHome home(folder.path() / "app");
  home.writeDefaults("{}");
  auto app = home.start({}, testsupport::onDesktop(desktop));
  ASSERT_TRUE(home.waitFor("hold key + hot keys bound on sway (fn)", 1, std::chrono::seconds(60))) << home.tail(40);
  EXPECT_EQ(home.count("keys: Ctrl+Alt+comma could not be bound: your sway configuration binds Ctrl+Alt+comma "
                       "already; it keeps your binding"),
            1u)
      << home.tail(40);

  std::string why;
  auto events = wl::SwayBindingEvents::subscribe(desktop.swaysock, why);
  ASSERT_TRUE(events) << why;
  ASSERT_TRUE(wtype(desktop, {"-M", "ctrl", "-M", "alt", "-k", "comma", "-m", "alt", "-m", "ctrl"}));
  std::vector<std::string> ran;
  for (const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
       ran.empty() && std::chrono::steady_clock::now() < until;) {
    const auto read = events->read(200ms, why);
    if (!read) break;
    ran.insert(ran.end(), read->begin(), read->end());
  }
  EXPECT_EQ(ran, std::vector<std::string>{"user-own"}) << home.tail(40);
}

// Without XWayland the picker is a layer surface without the keyboard: its keys come from sway's bindings. Opened
// with Right Ctrl+D, Esc closes it with Right Ctrl still held; opened again, Right Ctrl let go ends the recording,
// and the digit 0 (the cursor row) then chooses. Nothing of it reaches foot: cat writes the text and its line
// end alone.
TEST_F(DictationOnSway, WithoutXWaylandThePickersKeysWorkWithAndWithoutTheHoldKeyAndNoneReachesTheWindow) {
  SwayWithoutX sway("sway_nox_picker_keys", R"({"pressEnter": true})");
  if (!sway.missing().empty()) QUINDLE_FIXTURE_MISSING() << sway.missing();
  const testsupport::TestDesktop& desktop = sway.desktop();
  testsupport::DictatingApp& rig = sway.rig();
  const testsupport::AppHome& home = rig.home;
  const std::string notStarted = sway.start();
  ASSERT_TRUE(notStarted.empty()) << notStarted;
  FootWritingTo foot(desktop, sway.folder() / "typed.txt");
  ASSERT_TRUE(foot.focused());
  const auto settled = testsupport::waitForBusFocus(desktop, rig.app->pid(), holdsNothing);
  ASSERT_TRUE(settled && !settled->holdsKeyboard()) << stillHeld(settled, desktop, sway.desktopFolder(), home);

  UserKeyboard user(desktop);
  const auto typed = [&user](std::uint32_t keysym) { return user.press(keysym) && user.release(keysym); };
  constexpr std::uint32_t kD = 0x0064;
  constexpr std::uint32_t kEscape = 0xff1b;
  constexpr std::uint32_t kZero = 0x0030;
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("target: ", 1)) << home.tail(40);
  ASSERT_TRUE(typed(kD));
  ASSERT_TRUE(home.waitForPrefix("target list opened: ", 1)) << home.tail(40);
  ASSERT_TRUE(typed(kEscape));
  ASSERT_TRUE(home.waitFor("target list: closed with Esc")) << "Esc with Right Ctrl held\n" << home.tail(40);
  ASSERT_TRUE(typed(kD));
  ASSERT_TRUE(home.waitForPrefix("target list opened: ", 2)) << home.tail(40);
  EXPECT_EQ(testsupport::focusedView(desktop).value_or(testsupport::SwayView{}).appId, FootWritingTo::kAppId);

  DictationTail tail;
  tail.end = [&] {
    return user.release(wl::kKeysymControlR) && home.waitFor("hold key released → stop") && typed(kZero) &&
           home.waitFor("target list: picked «wo der Cursor gerade blinkt»");
  };
  tail.landed = "result ";
  landsInFoot(tail, foot);
  tail.statusStart = "eingefügt und Enter gedrückt";
  tail.focusedAppId = FootWritingTo::kAppId;
  ASSERT_NO_FATAL_FAILURE(finishDictation(desktop, rig, tail)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("Esc: dictation cancelled"), 0u) << "Esc went to the picker\n" << home.tail(40);
}

// The binding keeper of sway at the desktop's socket, by its pid; 0 when none runs.
int keeperOf(const testsupport::TestDesktop& desktop) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read makes the read fail (the library throws): it is no keeper then.
    std::string cmdline;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    const std::string wanted = std::string(wl::SwayBindingKeeper::kArgument) + '\0' + desktop.swaysock;
    if (cmdline.find(wanted) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

// kill -9 while Right Ctrl is held in a dictation: the keeper removes at once what it safely can (the hot key
// runs nothing of ours), and the release binding once Right Ctrl went up: held alone, when sway has run the
// binding it holds; after a chord (Right Ctrl + V), at which sway lets go of it and at whose release it runs
// nothing, when the keeper's own grab of the keyboard saw the key go up. Sway lives on after the release, the
// keeper ends, and no key runs a binding of ours. With and without XWayland.
void killedWhileHeld(const testsupport::TestDesktop& desktop, testsupport::DictatingApp& rig, bool afterChord) {
  const testsupport::AppHome& home = rig.home;
  std::string why;
  auto ipc = wl::SwayIpc::connect(desktop.swaysock, why);
  ASSERT_TRUE(ipc) << why;
  const int swayPid = ipc->peerPid();
  ASSERT_GT(swayPid, 0);
  auto events = wl::SwayBindingEvents::subscribe(desktop.swaysock, why);
  ASSERT_TRUE(events) << why;
  // The hot key and the test's marker come from a second keyboard, whose keys leave the binding sway holds
  // for the first one's Right Ctrl as it is. It lives through the test, as a user's keyboards do: the
  // keyboard that typed last is the seat's, and sway 1.7 crashes when an input method (the keeper after a
  // chord) takes the keyboard while the seat has none, as after a short-lived keyboard (wtype) went away.
  UserKeyboard other(desktop);
  constexpr std::uint32_t kControlL = 0xffe3;
  constexpr std::uint32_t kAltL = 0xffe9;
  constexpr std::uint32_t kPeriod = 0x002e;
  constexpr std::uint32_t kF12 = 0xffc9;
  // What sway runs for `keys`, up to the test's marker.
  auto ranFor = [&](const std::function<bool()>& keys) {
    std::vector<std::string> ran;
    if (!keys() || !other.chord({kControlL, kAltL}, kF12)) return ran;
    const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
    while (std::find(ran.begin(), ran.end(), "test-marker") == ran.end() && std::chrono::steady_clock::now() < until) {
      const auto read = events->read(200ms, why);
      if (!read) break;
      ran.insert(ran.end(), read->begin(), read->end());
    }
    return ran;
  };
  const auto hotKey = [&] { return other.chord({kControlL, kAltL}, kPeriod); };

  UserKeyboard user(desktop);
  ASSERT_TRUE(user.press(wl::kKeysymControlR));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  if (afterChord) {
    ASSERT_TRUE(user.press(wl::kKeysymV) && user.release(wl::kKeysymV));
    ASSERT_TRUE(home.waitFor("key V during recording")) << home.tail(40);
  }
  ASSERT_TRUE(rig.app->signal(SIGKILL));
  ASSERT_TRUE(testsupport::waitForExit(*rig.app));
  std::vector<std::string> ran;
  for (const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
       ran != std::vector<std::string>{"test-marker"} && std::chrono::steady_clock::now() < until;) {
    ran = ranFor(hotKey);
  }
  ASSERT_EQ(ran, std::vector<std::string>{"test-marker"}) << "the keeper did not remove the hot key";

  EXPECT_TRUE(user.release(wl::kKeysymControlR)) << "sway went away at the release";
  // sway runs the release binding it held, which the keeper kept for it until then. A marker of the hot key's
  // tries above may still come in late (a try that timed out on a busy machine was sent again): it is no
  // binding of ours.
  std::vector<std::string> atRelease;
  for (const auto until = std::chrono::steady_clock::now() + (afterChord ? 2s : 10s);
       atRelease.empty() && std::chrono::steady_clock::now() < until;) {
    const auto read = events->read(200ms, why);
    if (!read) break;
    std::copy_if(read->begin(), read->end(), std::back_inserter(atRelease),
                 [](const std::string& command) { return command != "test-marker"; });
  }
  EXPECT_EQ(atRelease, afterChord ? std::vector<std::string>{} : std::vector<std::string>{wl::kHoldRelease})
      << "what sway ran at the release";
  // The keeper ends once it has removed the last binding: before that, a press of Right Ctrl would give sway
  // the release binding to hold while the keeper removes it.
  EXPECT_TRUE(testsupport::waitForEffect("the binding keeper to end", [&] {
    return testsupport::Look{keeperOf(desktop) == 0, "it is still waiting"};
  }));
  ran = ranFor([&] { return user.press(wl::kKeysymControlR) && user.release(wl::kKeysymControlR); });
  EXPECT_EQ(ran, std::vector<std::string>{"test-marker"}) << "a binding of ours is left on Right Ctrl";
  EXPECT_EQ(ranFor(hotKey), std::vector<std::string>{"test-marker"}) << "a binding of ours is left on the hot key";
  EXPECT_EQ(testsupport::swaymsg(desktop, {"-t", "get_binding_state"}).status, 0) << "sway does not answer";
  std::ifstream stat("/proc/" + std::to_string(swayPid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto state = line.rfind(") ");
  EXPECT_TRUE(state != std::string::npos && line[state + 2] != 'Z') << "sway's process ended: " << line;
}

class DictationOnSwayKilledWhileHeld : public ::testing::TestWithParam<bool> {};

TEST_P(DictationOnSwayKilledWhileHeld, KillNineLeavesSwayAliveAndNoBindingOfOursOnceTheKeyIsUp) {
  testing::TempFolder folder{"sway_killed_held"};
  const auto config = folder.path() / "sway-extra.config";
  std::ofstream(config) << "bindsym Ctrl+Alt+F12 " << wl::SwayKeyBindings::commandFor("test-marker") << "\n";
  // Only this variable added: the model and the sound server are found through the rest of the environment.
  ::setenv("QUINDLE_SWAY_CONFIG", config.c_str(), 1);
  const std::unique_ptr<void, void (*)(void*)> unset(&folder, [](void*) { ::unsetenv("QUINDLE_SWAY_CONFIG"); });
  {
    SCOPED_TRACE("with XWayland");
    QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
    testsupport::DictatingApp rig(desktop, folder.path() / "x");
    if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
    const std::string started = rig.start([&] { return mainWindowMapped(desktop); });
    ASSERT_TRUE(started.empty()) << started;
    ASSERT_TRUE(rig.home.waitFor("hold key + hot keys bound on sway (fn)")) << rig.home.tail(40);
    ASSERT_NO_FATAL_FAILURE(killedWhileHeld(desktop, rig, GetParam()));
  }
  {
    SCOPED_TRACE("without XWayland");
    SwayWithoutX sway("sway_nox_killed_held", "{}");
    if (!sway.missing().empty()) QUINDLE_FIXTURE_MISSING() << sway.missing();
    const std::string notStarted = sway.start();
    ASSERT_TRUE(notStarted.empty()) << notStarted;
    ASSERT_NO_FATAL_FAILURE(killedWhileHeld(sway.desktop(), sway.rig(), GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(HeldAloneOrAfterAChord, DictationOnSwayKilledWhileHeld, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAChord" : "HeldAlone"; });

}  // namespace
}  // namespace quindle::app
