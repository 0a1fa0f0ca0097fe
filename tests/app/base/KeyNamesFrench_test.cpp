// In an interface language other than German and English the keys named are the working ones too, in that
// language's words from its table: the hold key held alone ("Alt droite"), a chord the desktop bound, or
// that none is set; the hot key as bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/base/KeyHints.h"
#include "app/base/KeyNames.h"
#include "app/base/WorkingKeys.h"
#include "core/L10n.h"
#include "tests/support/InterfaceLanguage.h"

namespace quindle::app {
namespace {

// Fixed before the first lookup of this process.
[[maybe_unused]] const bool kFrench = testsupport::interfaceLanguage("fr");

TEST(KeyNamesFrench, TheWorkingKeysInTheInterfacesWords) {
  ASSERT_EQ(core::L10n::current(), "fr");
  struct Case {
    const char* name;
    WorkingKeys keys;
    const char* idle;
  };
  const Case cases[] = {
      {"Right Ctrl", {}, "Clique ici, appuie sur Ctrl+Alt+. ou maintiens Ctrl droite"},
      {"Right Alt", {.hold = WorkingKeys::Hold::rightAlt}, "Clique ici, appuie sur Ctrl+Alt+. ou maintiens Alt droite"},
      {"the portal's chord",
       {.hold = WorkingKeys::Hold::chord, .holdChord = "Ctrl+Alt+Space", .hotKey = "Ctrl+Alt+-"},
       "Clique ici, appuie sur Ctrl+Alt+- ou maintiens Ctrl+Alt+Espace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingKeys::set(c.keys);
    EXPECT_EQ(KeyHints::idleField(), c.idle);
  }
  WorkingKeys::set({.hold = WorkingKeys::Hold::none, .holdWhy = "in den Einstellungen ausgeschaltet"});
  EXPECT_EQ(KeyHints::idleField(), "Clique ici ou appuie sur Ctrl+Alt+.");
  EXPECT_EQ(KeyNames::holdKeyName(), "touche à maintenir (non définie)");
  EXPECT_EQ(KeyNames::holdKeyName(KeyNames::Words::english), "hold key (not set)") << "the log keeps English";
  WorkingKeys::set({});
}

// The field's key caps and the tray's keys read as a French keyboard has them: no "Ctrl R" beside
// "Ctrl droite", no lower-case "esc", no German "Strg" or "Umschalt".
TEST(KeyNamesFrench, KeyCapsAndChordsInFrench) {
  WorkingKeys::set({});
  EXPECT_EQ(KeyNames::holdKeyCap(), "Ctrl dr.");
  EXPECT_EQ(KeyNames::holdKeyCap("D"), "Ctrl dr.+D");
  EXPECT_EQ(KeyNames::escapeCap(), "Échap");
  EXPECT_EQ(KeyNames::chordWords("Ctrl+Q"), "Ctrl+Q");
  EXPECT_EQ(KeyNames::pasteKeysName(platform::desktop::PasteChord::shiftInsert), "Maj+Inser");
  EXPECT_EQ(KeyHints::recording(), "Arrêter Ctrl+Alt+. · Ctrl droite+Entrée envoie · Échap annule");
}

}  // namespace
}  // namespace quindle::app
