#include "platform/desktop/PasteChords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quindle::platform::desktop {
namespace {

TEST(PasteChords, ChoosesTheChordByWindowClass) {
  using C = PasteChord;
  struct Case {
    const char* instance;
    const char* className;
    PasteChord want;
  };
  const Case cases[] = {
      {"xterm", "XTerm", C::shiftInsert},
      {"uxterm", "UXTerm", C::shiftInsert},
      {"urxvt", "URxvt", C::shiftInsert},
      {"gnome-terminal-server", "Gnome-terminal", C::ctrlShiftV},
      {"konsole", "konsole", C::ctrlShiftV},
      {"kitty", "kitty", C::ctrlShiftV},
      {"Alacritty", "Alacritty", C::ctrlShiftV},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", C::ctrlShiftV},
      {"xfce4-terminal", "Xfce4-terminal", C::ctrlShiftV},
      {"tilix", "Tilix", C::ctrlShiftV},
      // Wayland app ids: foot's windows, and those its server opens for footclient.
      {"foot", "foot", C::ctrlShiftV},
      {"footclient", "footclient", C::ctrlShiftV},
      {"terminator", "Terminator", C::ctrlShiftV},
      {"Navigator", "firefox", C::ctrlV},
      {"quindle-fixture", "quindle-fixture", C::ctrlV},
      {"", "", C::ctrlV},
      // xterm -name sets the instance: the class still says xterm.
      {"my-shell", "XTerm", C::shiftInsert},
      // The class decides over an instance name that happens to be a terminal's.
      {"kitty", "XTerm", C::shiftInsert},
      // Only the instance known: it decides.
      {"urxvt", "", C::shiftInsert},
      // Compared exactly: a class that only contains a terminal's name is not one.
      {"xterm-like", "MyXTermViewer", C::ctrlV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instance) + " / " + c.className);
    EXPECT_EQ(pasteChordFor(c.instance, c.className), c.want);
  }
}

TEST(PasteChords, NamesEachTerminalClassOnce) {
  std::set<std::string_view> seen;
  for (const TerminalClass& t : terminalClasses()) {
    EXPECT_TRUE(seen.insert(t.windowClass).second) << t.windowClass;
    EXPECT_NE(t.chord, PasteChord::ctrlV) << t.windowClass << ": a terminal's Ctrl+V goes to the shell";
  }
}

}  // namespace
}  // namespace quindle::platform::desktop
