// The paste into a native window on GNOME and KDE types the chord that window's application takes, as the
// desktop's own means name it: Ctrl+Shift+V in a terminal (foot got Ctrl+V, a control character, while the
// history said "eingefügt"), Ctrl+V elsewhere; where nothing names the application, no chord is typed and
// the paste reports that it did not happen, so the text is said to be copied.
#include "app/delivery/KeyboardPaste.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quindle::app {
namespace {

namespace wl = platform::desktop::wayland;

struct Typed {
  std::uint32_t keysym;
  bool control;
  bool shift;
  friend bool operator==(const Typed&, const Typed&) = default;
};

FrontApp app(std::string instance, std::string className, std::optional<std::string> id = std::nullopt) {
  FrontApp a;
  a.pid = 42;
  a.windowClass = {std::move(instance), std::move(className)};
  a.appID = std::move(id);
  return a;
}

TEST(KeyboardPaste, TypesTheChordOfTheApplicationInFrontOrNothing) {
  struct Case {
    const char* name;
    std::optional<FrontApp> front;
    bool pasted;
    std::vector<Typed> typed;
    const char* logged;
  };
  const Typed ctrlV{wl::kKeysymV, true, false};
  const Typed ctrlShiftV{wl::kKeysymV, true, true};
  const Typed shiftInsert{wl::kKeysymInsert, false, true};
  const std::vector<Case> cases = {
      {"foot, by the Shell extension", app("foot", "foot"), true, {ctrlShiftV}, nullptr},
      {"GNOME's console, by its app id alone", app("", "", "org.gnome.Console"), true, {ctrlShiftV}, nullptr},
      {"xterm on XWayland named as a native window", app("xterm", "XTerm"), true, {shiftInsert}, nullptr},
      {"an editor", app("gedit", "org.gnome.gedit"), true, {ctrlV}, nullptr},
      {"nothing names the window",
       std::nullopt,
       false,
       {},
       "paste: the application in front is not known on this desktop, so neither are its paste keys; nothing typed, "
       "the text stays on the clipboard"},
      {"a window without names", app("", ""), false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Typed> typed;
    std::vector<std::string> logs;
    int puts = 0;
    KeyboardPaste paste({
        .keyboard = "mutter-remote-desktop",
        .type =
            [&typed](const wl::KeyChord& chord, std::string&) {
              typed.push_back({chord.keysym, chord.control, chord.shift});
              return true;
            },
        .putAndReadBack =
            [&puts](const std::string&) {
              ++puts;
              return true;
            },
        .x11 = nullptr,
        .nativeFront = [&c] { return c.front; },
        .log = [&logs](std::string_view line) { logs.emplace_back(line); },
    });
    EXPECT_EQ(paste.paste("Hallo"), c.pasted);
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(puts, c.pasted ? 1 : 0) << "nothing put when nothing can be pasted";
    if (c.logged) {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0], c.logged);
    }
  }
}

}  // namespace
}  // namespace quindle::app
