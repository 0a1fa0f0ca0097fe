#include "app/base/KeyNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/base/WorkingKeys.h"
#include "core/L10n.h"
#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"

namespace quindle::app {
namespace {

using KeyNames::linuxWords;
using KeyNames::Words;

TEST(KeyNames, MacWordsBecomeLinuxWords) {
  struct Case {
    const char* mac;
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {"Zum Beenden nochmals ⌥⌘. · esc bricht ab", "Zum Beenden nochmals Strg+Alt+. · esc bricht ab",
       "Zum Beenden nochmals Ctrl+Alt+. · esc bricht ab"},
      {"Einfügen mit ⌘V, wo du willst", "Einfügen mit Strg+V, wo du willst", "Einfügen mit Ctrl+V, wo du willst"},
      {"Nochmals ⌥⌘.: neue Aufnahme", "Nochmals Strg+Alt+.: neue Aufnahme", "Nochmals Ctrl+Alt+.: neue Aufnahme"},
      {"⌥⌘.  oder  ⌥⌘–  oder  ⌥⌘,", "Strg+Alt+.  oder  Strg+Alt+–  oder  Strg+Alt+,",
       "Ctrl+Alt+.  oder  Ctrl+Alt+–  oder  Ctrl+Alt+,"},
      {"⌥ ⌘ .", "Strg+Alt+.", "Ctrl+Alt+."},
      {"⌘", "Strg", "Ctrl"},
      {"⌃⌘Y", "Strg+Y", "Ctrl+Y"},  // both Control and Command are Ctrl: named once
      {"Einfügen an · fn+V während der Aufnahme", "Einfügen an · Strg rechts+V während der Aufnahme",
       "Einfügen an · Right Ctrl+V während der Aufnahme"},
      {"«fn» halten", "«Strg rechts» halten", "«Right Ctrl» halten"},
      {"fn 🌐", "Strg rechts", "Right Ctrl"},
      {"die fn-Taste", "die rechte Strg-Taste", "die right Ctrl key"},
      {"rechte ⌥", "Alt rechts", "Right Alt"},
      {"Nichts erkannt: Menüleiste → «Letztes Diktat»", "Nichts erkannt: Tray-Menü → «Letztes Diktat»",
       "Nichts erkannt: tray menu → «Letztes Diktat»"},
      {"steht in der Menüleiste", "steht im Tray-Menü", "steht in the tray menu"},
      {"Mikrofon stumm: Einstellungen → Mikrofon → Quindle aus und wieder ein",
       "Mikrofon stumm: Toneinstellungen des Desktops → Eingang wählen und Stummschaltung aufheben",
       "Mikrofon stumm: desktop sound settings → choose the input and unmute it"},
      {"in den Systemeinstellungen unter", "in den Desktop-Einstellungen unter", "in den desktop settings unter"},
      {"Im Finder zeigen", "Im Dateimanager zeigen", "Im file manager zeigen"},
      {"nur auf diesem Mac", "nur auf diesem Computer", "nur auf diesem computer"},
      {"der Ton des Macs", "der Ton des Computers", "der Ton des computers"},
      {"Show in Finder · the menu bar", "Show in Dateimanager · the Tray-Menü", "Show in file manager · the tray menu"},
      // Whole words only: other words that contain the letters stay as they are.
      {"Macbeth, fnord, iMac, Finders", "Macbeth, fnord, iMac, Finders", "Macbeth, fnord, iMac, Finders"},
      {"Macで", "Computerで", "computerで"},
      {"", "", ""},
      {"fn", "Strg rechts", "Right Ctrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(linuxWords(c.mac, Words::german), c.german);
    EXPECT_EQ(linuxWords(c.mac, Words::english), c.english);
  }
}

// The hold key and the hot key are named as they work now, in both words.
TEST(KeyNames, TheHoldKeyAndTheHotKeyAreTheWorkingOnes) {
  struct Case {
    const char* name;
    WorkingKeys keys;
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {"Right Alt",
       {.hold = WorkingKeys::Hold::rightAlt},
       "Alt rechts halten, die rechte Alt-Taste, Strg+Alt+.",
       "Right Alt halten, die right Alt key, Ctrl+Alt+."},
      {"a chord",
       {.hold = WorkingKeys::Hold::chord, .holdChord = "Ctrl+Alt+Space", .hotKey = "Ctrl+Alt+-"},
       "Strg+Alt+Leertaste halten, die Tastenkombination Strg+Alt+Leertaste, Strg+Alt+-",
       "Ctrl+Alt+Space halten, die Ctrl+Alt+Space shortcut, Ctrl+Alt+-"},
      {"none",
       {.hold = WorkingKeys::Hold::none, .hotKey = ""},
       "Haltetaste (nicht belegt) halten, die Haltetaste (nicht belegt), Tastenkürzel (nicht belegt)",
       "hold key (not set) halten, die hold key (not set), hot key (not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingKeys::set(c.keys);
    EXPECT_EQ(linuxWords("fn halten, die fn-Taste, ⌥⌘.", Words::german), c.german);
    EXPECT_EQ(linuxWords("fn halten, die fn-Taste, ⌥⌘.", Words::english), c.english);
    // Other chords keep their fixed words.
    EXPECT_EQ(linuxWords("⌘V · ⌥⌘,", Words::german), "Strg+V · Strg+Alt+,");
  }
  WorkingKeys::set({});
}

TEST(KeyNames, BrokenTextComesBackWhole) {
  // A cut multi-byte character at the end, a lone continuation byte and a modifier at the very end.
  const std::string cut = std::string("Mac \xE2\x8C") + "x \x80 ⌘";
  const std::string out = linuxWords(cut, Words::german);
  EXPECT_EQ(out, std::string("Computer \xE2\x8C") + "x \x80 Strg");
}

TEST(KeyNames, EveryEntryHasBothWords) {
  for (const auto& e : KeyNames::table()) {
    SCOPED_TRACE(std::string(e.mac));
    EXPECT_FALSE(e.german.empty());
    EXPECT_FALSE(e.english.empty());
    // Replacing again changes nothing: no Linux word names a Mac thing itself.
    EXPECT_EQ(linuxWords(e.german, Words::german), e.german);
    EXPECT_EQ(linuxWords(e.english, Words::english), e.english);
  }
}

// The interface runs in German here (fixed before the first lookup of this process).
class KeyNamesGerman : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("LANGUAGE", "de_DE", 1);
    setenv("XDG_CONFIG_HOME", testing::TempDir().c_str(), 1);
  }
};

TEST_F(KeyNamesGerman, ShownTextsTakeLinuxWordsButValuesKeepTheirs) {
  ASSERT_EQ(core::L10n::current(), "de");
  EXPECT_EQ(KeyNames::linuxT("Danach selbst mit ⌘V einfügen"), "Danach selbst mit Strg+V einfügen");
  // The value is a window title: its "Mac" is the user's word, not ours.
  EXPECT_EQ(KeyNames::linuxT(core::LS("Zurück zu %@ · ⌥⌘.", "Mac Notes")), "Zurück zu Mac Notes · Strg+Alt+.");
  EXPECT_EQ(KeyNames::keycap("fn V"), "Strg R V");
  EXPECT_EQ(KeyNames::keycap("fn D"), "Strg R D");
  EXPECT_EQ(KeyNames::keycap("esc"), "esc");
}

// What the English table says has no Mac word left in it but the two keys that differ from desktop to
// desktop, the hold key ("fn") and the hot key ("⌥⌘."), and it never names those keys itself: a fixed
// "Right Ctrl" would be wrong where the hold key is Right Alt or a chord the desktop bound.
TEST(KeyNamesShipped, EnglishTableUsesLinuxWordsAndLeavesTheWorkingKeysToTheTable) {
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = platform::bundle::resourcesDir();
  ASSERT_TRUE(resources);
  std::ifstream in(*resources / "l10n" / "en.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto table = core::TranslationTable::parse(text);
  for (const auto& [key, english] : table.entries()) {
    std::string rest = english;
    for (const std::string token : {"⌥⌘.", "fn"}) {
      for (auto at = rest.find(token); at != std::string::npos; at = rest.find(token))
        rest.replace(at, token.size(), "#");
    }
    EXPECT_EQ(linuxWords(rest, Words::english), rest) << key;
    // The names of the keys themselves, which the table takes for the working key.
    if (key == "Strg rechts" || key == "Alt rechts" || key == "rechte Strg-Taste" || key == "rechte Alt-Taste") {
      continue;
    }
    for (const char* fixed : {"Right Ctrl", "right Ctrl", "Right Alt", "Ctrl+Alt+."}) {
      EXPECT_EQ(english.find(fixed), std::string::npos) << key << ": names " << fixed;
    }
  }
}

}  // namespace
}  // namespace quindle::app
