/*
 * Checks the words for keys that users and the log read: chords, the hold key, the hot key and the
 * paste keys, in German and in English. WorkingKeys::set holds the keys in force for the whole
 * process, and KeyNames and KeyHints build their texts from them, so a test that changes them puts
 * the defaults back. The interface language is fixed once, before the first lookup, which is why
 * other languages cannot be tried in this process. The last tests read the shipped translation
 * tables and check each entry against its German key.
 */
#include "app/base/KeyNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "app/base/KeyHints.h"
#include "app/base/WorkingKeys.h"
#include "core/L10n.h"
#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"
#include "tests/app/OtherSystemsWords.h"
#include "tests/support/InterfaceLanguage.h"

namespace quindle::app {
namespace {

using KeyNames::Words;
using platform::desktop::PasteChord;

// The interface runs in German here, fixed before the first lookup of this process.
[[maybe_unused]] const bool kGerman = testsupport::interfaceLanguage("de");

TEST(KeyNames, ChordsInGermanAndEnglishKeyNames) {
  struct Case {
    const char* chord;
    const char* german;
    const char* english;
  };
  // Each part of a chord is translated by itself and a part without a German word stays as it is,
  // such as F9. In "Ctrl++" the second plus is the key and not a separator, so splitting at each
  // plus would lose it.
  const Case cases[] = {
      {"Ctrl+Alt+.", "Strg+Alt+.", "Ctrl+Alt+."},
      {"Ctrl+Alt+Space", "Strg+Alt+Leertaste", "Ctrl+Alt+Space"},
      {"Ctrl+Shift+V", "Strg+Umschalt+V", "Ctrl+Shift+V"},
      {"Shift+Insert", "Umschalt+Einfg", "Shift+Insert"},
      {"Super+F9", "Super+F9", "Super+F9"},
      {"Ctrl++", "Strg++", "Ctrl++"},  // the plus key itself
      {"Ctrl", "Strg", "Ctrl"},
      {"", "", ""},
  };
  // The calls without a language below follow the interface, so they mean something only if it
  // really runs in German.
  ASSERT_EQ(core::L10n::current(), "de");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chord);
    EXPECT_EQ(KeyNames::chordWords(c.chord, Words::german), c.german);
    EXPECT_EQ(KeyNames::chordWords(c.chord, Words::english), c.english);
    // Without the second argument the words are those of the interface.
    EXPECT_EQ(KeyNames::chordWords(c.chord), c.german) << "the interface is German";
  }
}

// The hold key and the hot key are named as they work now, in the interface's words and the log's, and the
// texts that invite pressing them name them so.
TEST(KeyNames, TheHoldKeyAndTheHotKeyAreTheWorkingOnes) {
  // One set of working keys and the texts it must lead to: hold in the interface's words, holdLog
  // in the log's English, cap as the short label of the hold key together with V.
  struct Case {
    const char* name;
    WorkingKeys keys;
    const char* hold;
    const char* holdLog;
    const char* hot;
    const char* cap;
    const char* idle;
  };
  // An empty WorkingKeys stands for the defaults, Right Ctrl to hold and Ctrl+Alt+. as the hot
  // key. A case that sets only the hold key keeps that hot key.
  const Case cases[] = {
      {"Right Ctrl",
       {},
       "Strg rechts",
       "Right Ctrl",
       "Strg+Alt+.",
       "Strg R+V",
       "Hier klicken, Strg+Alt+. drücken oder Strg rechts halten"},
      {"Right Alt",
       {.hold = WorkingKeys::Hold::rightAlt},
       "Alt rechts",
       "Right Alt",
       "Strg+Alt+.",
       "Alt R+V",
       "Hier klicken, Strg+Alt+. drücken oder Alt rechts halten"},
      {"the desktop's chords",
       {.hold = WorkingKeys::Hold::chord, .holdChord = "Ctrl+Alt+Space", .hotKey = "Ctrl+Alt+-"},
       "Strg+Alt+Leertaste",
       "Ctrl+Alt+Space",
       "Strg+Alt+-",
       "Strg+Alt+Leertaste+V",
       "Hier klicken, Strg+Alt+- drücken oder Strg+Alt+Leertaste halten"},
      {"none",
       {.hold = WorkingKeys::Hold::none, .holdWhy = "in den Einstellungen ausgeschaltet", .hotKey = ""},
       "Haltetaste (nicht belegt)",
       "hold key (not set)",
       "Tastenkürzel (nicht belegt)",
       "–",
       "Hier klicken · Tastenkürzel und Haltetaste nicht belegt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the keys of the whole process; the calls below take no keys and read what was set
    // here.
    WorkingKeys::set(c.keys);
    EXPECT_EQ(KeyNames::holdKeyName(), c.hold);
    EXPECT_EQ(KeyNames::holdKeyName(Words::english), c.holdLog);
    EXPECT_EQ(KeyNames::hotKeyName(), c.hot);
    // The short label joins the hold key and the letter, as in "Strg R+V". Without a hold key it
    // is a dash alone, since a V by itself would name a chord that does not exist.
    EXPECT_EQ(KeyNames::holdKeyCap("V"), c.cap);
    EXPECT_EQ(KeyHints::idleField(), c.idle);
  }
  // Puts the defaults back for the tests that run after this one in the same process; the checks
  // below read them.
  WorkingKeys::set({});
  EXPECT_EQ(KeyNames::hotKeyName(Words::english), "Ctrl+Alt+.");
  EXPECT_EQ(KeyNames::holdKeyCap(), "Strg R");
  EXPECT_EQ(KeyNames::escapeCap(), "Esc");
}

// The paste keys named are the ones the paste types in that application: a terminal's, xterm's.
TEST(KeyNames, PasteKeysAreTheApplicationsOwn) {
  struct Case {
    PasteChord chord;
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {PasteChord::ctrlV, "Strg+V", "Ctrl+V"},
      {PasteChord::ctrlShiftV, "Strg+Umschalt+V", "Ctrl+Shift+V"},
      {PasteChord::shiftInsert, "Umschalt+Einfg", "Shift+Insert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(KeyNames::pasteKeysName(c.chord), c.german);
    EXPECT_EQ(KeyNames::pasteKeysName(c.chord, Words::english), c.english);
  }
  // Goes the whole way from the application's window names to the words: xterm gets Shift+Insert,
  // not the Ctrl+Shift+V of other terminals.
  EXPECT_EQ(KeyNames::pasteKeysName(platform::desktop::pasteChordFor("xterm", "XTerm")), "Umschalt+Einfg");
}

// The shipped tables themselves: what the user reads speaks of this desktop in every language, and every
// translation keeps the places where the bound keys are filled in.
class KeyNamesShipped : public testing::Test {
 protected:
  // Builds the path of a language's table, such as l10n/fr.json in the resources folder. Where no
  // resources folder is found the path is empty, and the test's check for entries has to catch
  // that.
  static std::string table(const std::string& code) {
    const auto resources = platform::bundle::resourcesDir();
    return resources ? (*resources / "l10n" / (code + ".json")).string() : std::string();
  }
};

// Collects the numbered places of a text, such as %1$@ and %2$@. A set drops order and repetition,
// so a translation may move the places around or use one twice, but may not lose or add one.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex numbered(R"(%[1-9]\$@)");
  std::set<std::string> found;
  // The iterator refers to the characters of text, which the caller keeps alive during the call; a
  // default-made iterator marks the end.
  for (auto m = std::sregex_iterator(text.begin(), text.end(), numbered); m != std::sregex_iterator(); ++m) {
    found.insert(m->str());
  }
  return found;
}

// The test of the tables below is only as good as this expression: if it missed a word, wrong
// texts would pass there. Both directions are tried.
TEST(KeyNamesWords, TheCheckFindsTheOtherSystemsWordsOnly) {
  for (const char* foreign : {"alles bleibt auf deinem Mac", "Ton des Macs", "⌥⌘.", "Im Finder", "Im Dock ablegen",
                              "fn halten", "fn+V", "in der Menüleiste", "esc bricht ab", "ALLES AUF DEINEM MAC"}) {
    EXPECT_TRUE(std::regex_search(foreign, testsupport::otherSystemsWords())) << foreign;
  }
  // Near misses: longer words that merely begin like a foreign one, such as Docker and Macbeth,
  // must pass. For the escape key the case decides: "Esc" is this desktop's spelling, "esc" the
  // other's.
  for (const char* own :
       {"Macbeth", "fnord", "Docker", "Esc bricht ab", "Strg rechts+V", "Dateimanager", "Tray-Menü", "macwindow"}) {
    EXPECT_FALSE(std::regex_search(own, testsupport::otherSystemsWords())) << own;
  }
}

TEST_F(KeyNamesShipped, EveryTableSpeaksOfThisDesktopAndKeepsTheKeysPlaces) {
  for (const auto& language : core::L10n::languages()) {
    // The German texts are the keys of the tables, so German needs no table; its words are checked
    // as the keys of each other language.
    if (language.code == "de") continue;
    SCOPED_TRACE(language.code);
    // auto makes a copy of the entries, so they stay valid after the temporary table is gone at
    // the end of this statement.
    const auto entries = core::TranslationTable::load(table(language.code)).entries();
    // Without entries the loop below would check nothing and the test would pass.
    ASSERT_FALSE(entries.empty());
    for (const auto& [key, shown] : entries) {
      EXPECT_FALSE(std::regex_search(key, testsupport::otherSystemsWords())) << "key «" << key << "»";
      EXPECT_FALSE(std::regex_search(shown, testsupport::otherSystemsWords()))
          << "«" << key << "» reads «" << shown << "»";
      EXPECT_EQ(placeholders(shown), placeholders(key)) << "«" << key << "» reads «" << shown << "»";
      // The keys that work are filled in; a fixed name would be wrong where another key works.
      if (key.rfind("Strg", 0) == 0 || key.rfind("Alt ", 0) == 0 || key == "Alt rechts") continue;
      // Entries whose German key itself starts with a key's name were passed over above, since
      // their translation has to name that key. Any other text must use a place such as %1$@, or
      // it would go on naming Right Ctrl after the user has chosen Right Alt.
      for (const char* fixed : {"Right Ctrl", "Right Alt", "Ctrl+Alt+.", "Ctrl droite", "右 Ctrl"}) {
        EXPECT_EQ(shown.find(fixed), std::string::npos) << "«" << key << "» names " << fixed;
      }
    }
  }
}

}  // namespace
}  // namespace quindle::app
