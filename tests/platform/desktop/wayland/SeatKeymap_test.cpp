// Which keymaps are the user's layout: a keyboard's whole layout, whatever its language, and not the few
// keys a program's typing keyboard holds (the application's own, or a tool's).
#include "platform/desktop/wayland/SeatKeymap.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/desktop/wayland/VirtualKeyboard.h"

namespace quindle::platform::desktop::wayland {
namespace {

TEST(SeatKeymap, AWholeLayoutIsTheUsersAndATypingKeyboardsFewKeysAreNot) {
  struct Case {
    KeymapNames names;
    bool compact;
    bool whole;
  };
  const std::array<Case, 8> cases = {{
      {{"us", "", "", ""}, false, true},
      {{"us", "dvorak", "", ""}, false, true},
      {{"fr", "", "", ""}, false, true},
      {{"ru", "", "", ""}, false, true},
      {{"jp", "", "", ""}, false, true},
      {{"us", "", "", ""}, true, false},
      {{"ru", "", "", ""}, true, false},
      {{"de", "", "", ""}, true, false},
  }};
  for (const auto& c : cases) {
    std::string why;
    const auto keymap = c.compact ? Keymap::compact(c.names, kTypedKeysyms, why) : Keymap::compile(c.names, why);
    ASSERT_TRUE(keymap) << why;
    EXPECT_EQ(isWholeLayout(*keymap), c.whole) << c.names.layout << c.names.variant << (c.compact ? " compact" : "");
  }
}

// A typing tool's keymap: one key for each character it types, from the first key code on, as such tools
// write theirs.
TEST(SeatKeymap, ATypingToolsKeymapOfAWholeSentenceIsNotALayout) {
  std::string symbols;
  std::string codes;
  const std::string sentence = "the quick brown fox jumps over the lazy dog";
  std::string seen;
  for (const char c : sentence) {
    if (c == ' ' || seen.find(c) != std::string::npos) continue;
    seen += c;
    const std::string key = "<K" + std::to_string(seen.size()) + ">";
    codes += "  " + key + " = " + std::to_string(seen.size() + 8) + ";\n";
    symbols += "  key " + key + " { [ " + std::string(1, c) + " ] };\n";
  }
  const std::string text = "xkb_keymap {\nxkb_keycodes \"tool\" {\n  minimum = 8;\n  maximum = 255;\n" + codes +
                           "};\nxkb_types \"tool\" { include \"basic\" };\n"
                           "xkb_compatibility \"tool\" { include \"basic\" };\n"
                           "xkb_symbols \"tool\" {\n" +
                           symbols + "};\n};\n";
  std::string why;
  const auto keymap = Keymap::fromText(text, why);
  ASSERT_TRUE(keymap) << why << "\n" << text;
  EXPECT_EQ(keymap->levels(1, 0).front(), 't');
  EXPECT_FALSE(isWholeLayout(*keymap)) << seen.size() << " keys";
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
