// The paste adapters on the test desktop, without the controller: what they tell of the application in
// front and its focus, and what arrives where the paste goes.
#include "app/delivery/DesktopPaste.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/DesktopClipboard.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::FixtureProcess;
using testsupport::runLoopUntil;
using testsupport::runOn;
using testsupport::TestDesktop;
using Kind = AutoPaste::Target::Kind;

// The umlaut and ß take two bytes in UTF-8, the dash, the tick and each Chinese character three,
// so a paste that falls back to Latin-1 or splits a character cannot match.
const std::string kGreeting = "Grüße – 1 ✓ 东京";

// The fixture reports a field's text with backslashes and newlines escaped.
std::string reported(const std::string& text) {
  // Going byte by byte is sound for UTF-8, since the bytes of a multi-byte character are all 0x80
  // or above and cannot equal a backslash or newline. The backslash is doubled so that a typed
  // backslash followed by n stays distinct from a newline.
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Each test opens the paste first, then starts a fixture window, which comes to the front and so
// receives the keys, and finally compares what that window reports. The log callback holds `this`,
// so a paste must not outlive the test object; the tests keep it in a local.
class DesktopPasteTest : public ::testing::Test {
 protected:
  std::unique_ptr<DesktopPaste> open(const TestDesktop& desktop) {
    testsupport::desktopApp(desktop);
    std::string why;
    auto paste = DesktopPaste::open(desktop.display, desktop.bus, why,
                                    [this](std::string_view line) { logged_.emplace_back(line); });
    // A function that returns a value cannot use ASSERT, so the null pointer goes back to the
    // caller, which has to stop the test itself.
    EXPECT_NE(paste, nullptr) << why;
    return paste;
  }
  static std::unique_ptr<FixtureProcess> fixture(const TestDesktop& desktop, const std::string& name,
                                                 const std::string& focus = "line") {
    // The second name is what frontApplication() later gives as the appID, "fixture-paste-line"
    // for the name "line".
    FixtureProcess::Options options("Paste Fixture " + name, "fixture-paste-" + name);
    options.focus = focus;
    auto app = FixtureProcess::start(desktop, options);
    EXPECT_TRUE(app->activate());
    return app;
  }
  // Waits, serving the clipboard meanwhile, until the field shows `text`.
  static bool arrives(FixtureProcess& app, const std::string& field, const std::string& text) {
    // As long as the window has reported nothing for the field, text() is empty and equals no
    // string, so the wait simply goes on.
    return runLoopUntil([&] { return app.text(field) == reported(text); }, 10s);
  }
  // The focus as the adapters read it once Qt has marked it (the window has just become active).
  static AutoPaste::Target settledTarget(DesktopPaste& paste, Kind want) {
    AutoPaste::Target target = paste.focusedTarget();
    // Up to 40 more readings 50 ms apart, about 2 s. When the wanted kind never comes, the last
    // reading is returned, and the caller's comparison then prints what was really found.
    for (int i = 0; i < 40 && target.kind != want; ++i) {
      std::this_thread::sleep_for(50ms);
      target = paste.focusedTarget();
    }
    return target;
  }
  static void xdotool(const TestDesktop& desktop, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto r = runOn(desktop, args);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(r.status, 0) << r.out;
  }

  std::vector<std::string> logged_;
};

TEST_F(DesktopPasteTest, IntoTheFocusedLineEditExactly) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto paste = open(desktop);
  ASSERT_NE(paste, nullptr);
  paste->wakeAccessibility();
  const auto app = fixture(desktop, "line");
  const auto front = paste->frontApplication();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, app->pid());
  EXPECT_EQ(front->appID, "fixture-paste-line");
  EXPECT_EQ(settledTarget(*paste, Kind::textField).printed(), R"(textField("AXTextField"))");
  ASSERT_TRUE(paste->paste(kGreeting));
  EXPECT_TRUE(arrives(*app, "line", kGreeting));
  // Return is sent once the text has arrived, so it cannot overtake the paste.
  paste->pressReturn();
  EXPECT_TRUE(app->waitForLine("return line"));
  EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), kGreeting);
  // The primary selection must hold the text too: Shift+Insert in xterm reads that one by default.
  EXPECT_EQ(testsupport::xclipOut(desktop, "primary"), kGreeting);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(DesktopPasteTest, OnTheButtonTheFocusIsNoTextField) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto paste = open(desktop);
  ASSERT_NE(paste, nullptr);
  const auto app = fixture(desktop, "button", "button");
  EXPECT_EQ(settledTarget(*paste, Kind::noTextField).printed(), R"(noTextField("AXButton"))");
  // The condition is never true, so this just runs the loop for 200 ms, time for a stray key to
  // show in the line.
  runLoopUntil([] { return false; }, 200ms);
  EXPECT_EQ(app->text("line"), std::nullopt) << "nothing typed";
}

TEST_F(DesktopPasteTest, IntoXtermByShiftInsert) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto paste = open(desktop);
  ASSERT_NE(paste, nullptr);
  testing::TempFolder folder("quindle_paste_xterm");
  const std::string file = (folder.path() / "typed").string();
  std::string why;
  auto display = X11Connection::open(desktop.display, why);
  ASSERT_NE(display, nullptr) << why;
  // xterm pastes UTF-8 only in a UTF-8 locale, which it takes from its environment (ours).
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // The terminal hands cat its input a line at a time, so the file stays empty until Return
  // completes the line.
  auto xterm = testsupport::Xterm::start(desktop, *display, {"sh", "-c", "cat > '" + file + "'"}, "Paste Xterm");
  ASSERT_NE(xterm, nullptr);
  ASSERT_TRUE(xterm->activate(desktop));
  // An unknown focus does not stop the paste: paste() is called all the same and must succeed.
  const AutoPaste::Target target = paste->focusedTarget();
  EXPECT_EQ(target.printed(), R"(unknown("AX-Fehler 2"))") << "xterm is not on the accessibility bus";
  ASSERT_TRUE(paste->paste(kGreeting));
  // The paste reaches xterm through its own selection request: Return follows later, as the
  // controller sends it 0.4 s after the paste.
  runLoopUntil([] { return false; }, 400ms);
  paste->pressReturn();
  std::string content;
  // The file is read anew on each try while the loop keeps running, because xterm may still be
  // asking this process for the selection. The final newline is the Return.
  runLoopUntil(
      [&] {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        content = s.str();
        return content == kGreeting + "\n";
      },
      10s);
  EXPECT_EQ(content, kGreeting + "\n");
  // 0x16 is the character Ctrl+V types into a terminal, so finding it would mean the wrong chord
  // was sent.
  EXPECT_EQ(content.find('\x16'), std::string::npos) << "no ^V";
  xterm->end();
}

TEST_F(DesktopPasteTest, AHeldRightCtrlOrRightAltDoesNotChangeThePaste) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto paste = open(desktop);
  ASSERT_NE(paste, nullptr);
  // A key held down is part of the X server's modifier state and would join the paste's own chord:
  // with Alt down, Ctrl+V would reach the window as Ctrl+Alt+V.
  for (const char* key : {"105", "108"}) {  // Right Ctrl, Right Alt
    SCOPED_TRACE(key);
    // A new window for each key starts with an empty line, so the expected text is this round's
    // alone.
    const auto app = fixture(desktop, std::string("held") + key);
    xdotool(desktop, {"keydown", key});
    const std::string text = std::string("gehalten ") + key;
    ASSERT_TRUE(paste->paste(text));
    EXPECT_TRUE(arrives(*app, "line", text));
    // Without the release the key would stay down on the server and still be held in the next
    // round.
    xdotool(desktop, {"keyup", key});
  }
}

TEST_F(DesktopPasteTest, ClipboardTakenByAnotherClientJustBefore) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto paste = open(desktop);
  ASSERT_NE(paste, nullptr);
  const auto app = fixture(desktop, "taken");
  ASSERT_TRUE(paste->paste("erster"));
  ASSERT_TRUE(arrives(*app, "line", "erster"));
  // xclip stays in the background to serve the selection and inherits the shell's output; sent to
  // /dev/null, it does not keep the command's own output open.
  const auto taken = runOn(desktop, {"sh", "-c", "printf fremd | xclip -i -selection clipboard >/dev/null 2>&1"});
  ASSERT_EQ(taken.status, 0);
  // xclip leaves for the background before its child takes the clipboard: wait until it holds it, or its
  // take would land after ours and be what is pasted.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (testsupport::xclipOut(desktop, "clipboard") != "fremd" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(testsupport::xclipOut(desktop, "clipboard"), "fremd");
  // The clipboard now belongs to another client, so this paste has to take it back before its keys
  // go out. If it did not, the line would end in "fremd".
  ASSERT_TRUE(paste->paste(kGreeting));
  EXPECT_TRUE(arrives(*app, "line", "erster" + kGreeting)) << "the line holds " << app->text("line").value_or("?");
}

TEST_F(DesktopPasteTest, HardTextsArriveExactly) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto paste = open(desktop);
  ASSERT_NE(paste, nullptr);
  std::string large;
  while (large.size() < 100 * 1024) large += "Zeile " + std::to_string(large.size()) + " – Grüße ✓ 东京\n";
  // Each line of `large` carries the byte offset it starts at ("Zeile 0", then "Zeile 31"), so a
  // lost or repeated piece changes the text. The combining marks are spelled as bytes to keep them
  // decomposed: "Cafe" plus its accent is 6 bytes, and would shrink to 5 if something on the way
  // composed the é.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"100 KB", large},
      {"emoji", "Hallo 👋🏽 Familie 👨‍👩‍👧 🇩🇪"},
      {"combining marks", "Cafe\xCC\x81 n\xCC\x83 a\xCC\x8A\xCC\x81"},
      {"right to left", "שלום עולם, مرحبا بالعالم 123"},
      {"only spaces", "     "},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    // A fresh text area each time: what arrives is exactly what was pasted.
    const auto app = fixture(desktop, "hard", "area");
    ASSERT_TRUE(paste->paste(text));
    // Only the size is printed, as the text may be 100 KB. It counts the escaped form, where a
    // newline takes two bytes.
    EXPECT_TRUE(arrives(*app, "area", text)) << "got " << app->text("area").value_or("nothing").size() << " bytes";
  }
}

TEST_F(DesktopPasteTest, ATextThatDoesNotReadBackIsNotPasted) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto paste = open(desktop);
  ASSERT_NE(paste, nullptr);
  const auto app = fixture(desktop, "unreadable");
  ASSERT_TRUE(paste->paste("vorher"));
  ASSERT_TRUE(arrives(*app, "line", "vorher"));
  // 0xC3 opens a two-byte character whose second byte is missing. Converting that to Unicode and
  // back cannot return the same bytes, so the read-back differs and paste() refuses before sending
  // keys.
  EXPECT_FALSE(paste->paste("halb\xC3"));
  // Comparing the whole log also shows that the successful paste before it logged nothing.
  EXPECT_EQ(logged_, (std::vector<std::string>{"paste: the clipboard did not read back the text, nothing pasted"}));
  runLoopUntil([] { return false; }, 300ms);
  // The window took "vorher" a moment ago, so an unchanged line means no keys came, not that the
  // window was deaf to them.
  EXPECT_EQ(app->text("line"), "vorher") << "no keys sent";
}

}  // namespace
}  // namespace quindle::app
