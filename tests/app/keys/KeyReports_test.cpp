// The keys the interface names are the keys that work: for each hold-key setting and each key backend
// (X11, sway, a desktop's portal with the chord it bound, the keyboard devices), the texts of the field,
// the small bar, the dictation area, the settings and the key caps, in German; every interface language
// has the texts and keeps the key in them.
#include "app/keys/KeyReports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/KeyHints.h"
#include "app/base/KeyNames.h"
#include "app/base/WorkingKeys.h"
#include "core/L10n.h"
#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"
#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;

KeyReports x11() { return {.x11Keys = true, .x11HotKeys = {"Ctrl+Alt+.", "Ctrl+Alt+-", "Ctrl+Alt+,"}}; }

KeyReports sway(bool holdBound, std::vector<std::string> hotKeys) {
  return {.waylandSession = true,
          .x11Keys = true,
          .x11HotKeys = {"Ctrl+Alt+."},
          .compositor = true,
          .compositorHold = holdBound,
          .compositorHotKeys = std::move(hotKeys)};
}

KeyReports portal(std::optional<bool> bound, std::string hold = "Ctrl+Alt+Space") {
  KeyReports r{.waylandSession = true, .x11Keys = true, .x11HotKeys = {"Ctrl+Alt+."}, .portal = true};
  r.portalBound = bound;
  if (bound == true) {
    r.portalHoldChord = std::move(hold);
    r.portalHotKeys = {"Ctrl+Alt+."};
  }
  return r;
}

struct Case {
  const char* name;
  HoldKey setting;
  KeyReports reports;
  const char* field;      // the idle field and the small bar
  const char* recording;  // the field while a recording runs
  const char* area;       // the main window's dictation area
  const char* settings;   // the line under the hold-key choice
  const char* cap;        // the key cap of the paste chip
};

TEST(WorkingKeysTexts, NameTheKeyThatWorksForEachSettingAndBackend) {
  ASSERT_EQ(core::L10n::current(), "de");
  const Case cases[] = {
      {"X11, Right Ctrl", HoldKey::fn, x11(), "Hier klicken, Strg+Alt+. drücken oder Strg rechts halten",
       "Beenden Strg+Alt+. · Strg rechts+Enter schickt ab · Esc bricht ab",
       "Strg+Alt+. kurz drücken für lange Diktate · Strg rechts halten für kurze Sätze",
       "Auf diesem Desktop: Strg rechts halten · Kurz drücken: Strg+Alt+.", "Strg R+V"},
      {"X11, Right Alt", HoldKey::rightOption, x11(), "Hier klicken, Strg+Alt+. drücken oder Alt rechts halten",
       "Beenden Strg+Alt+. · Alt rechts+Enter schickt ab · Esc bricht ab",
       "Strg+Alt+. kurz drücken für lange Diktate · Alt rechts halten für kurze Sätze",
       "Auf diesem Desktop: Alt rechts halten · Kurz drücken: Strg+Alt+.", "Alt R+V"},
      {"X11, hold key off", HoldKey::off, x11(), "Hier klicken oder Strg+Alt+. drücken",
       "Beenden Strg+Alt+. · Esc bricht ab",
       "Strg+Alt+. kurz drücken für lange Diktate · Haltetaste nicht belegt: in den Einstellungen ausgeschaltet",
       "Haltetaste nicht belegt: in den Einstellungen ausgeschaltet · Kurz drücken: Strg+Alt+.", "–"},
      {"X11, hot keys taken", HoldKey::fn, KeyReports{.x11Keys = true}, "Hier klicken oder Strg rechts halten",
       "Strg rechts+Enter schickt ab · Esc bricht ab",
       "Tastenkürzel nicht belegt: von einem anderen Programm belegt · Strg rechts halten für kurze Sätze",
       "Auf diesem Desktop: Strg rechts halten · Tastenkürzel nicht belegt: von einem anderen Programm belegt",
       "Strg R+V"},
      {"sway, Right Alt, all bound", HoldKey::rightOption, sway(true, {"Ctrl+Alt+."}),
       "Hier klicken, Strg+Alt+. drücken oder Alt rechts halten",
       "Beenden Strg+Alt+. · Alt rechts+Enter schickt ab · Esc bricht ab",
       "Strg+Alt+. kurz drücken für lange Diktate · Alt rechts halten für kurze Sätze",
       "Auf diesem Desktop: Alt rechts halten · Kurz drücken: Strg+Alt+.", "Alt R+V"},
      // The user's sway configuration binds Ctrl+Alt+. itself: the next hot key that was bound is named.
      {"sway, period taken", HoldKey::fn, sway(true, {"Ctrl+Alt+-"}),
       "Hier klicken, Strg+Alt+- drücken oder Strg rechts halten",
       "Beenden Strg+Alt+- · Strg rechts+Enter schickt ab · Esc bricht ab",
       "Strg+Alt+- kurz drücken für lange Diktate · Strg rechts halten für kurze Sätze",
       "Auf diesem Desktop: Strg rechts halten · Kurz drücken: Strg+Alt+-", "Strg R+V"},
      // All three taken: the X11 grab on XWayland never sees them, so no hot key is named.
      {"sway, all hot keys taken", HoldKey::fn, sway(true, {}), "Hier klicken oder Strg rechts halten",
       "Strg rechts+Enter schickt ab · Esc bricht ab",
       "Tastenkürzel nicht belegt: schon von deiner Desktop-Konfiguration belegt · Strg rechts halten für kurze "
       "Sätze",
       "Auf diesem Desktop: Strg rechts halten · Tastenkürzel nicht belegt: schon von deiner Desktop-Konfiguration "
       "belegt",
       "Strg R+V"},
      {"portal, its chord", HoldKey::fn, portal(true),
       "Hier klicken, Strg+Alt+. drücken oder Strg+Alt+Leertaste halten",
       "Beenden Strg+Alt+. · Strg+Alt+Leertaste+Enter schickt ab · Esc bricht ab",
       "Strg+Alt+. kurz drücken für lange Diktate · Strg+Alt+Leertaste halten für kurze Sätze",
       "Auf diesem Desktop: Strg+Alt+Leertaste halten · Kurz drücken: Strg+Alt+.", "Strg+Alt+Leertaste+V"},
      // The user chose other keys in the desktop's dialog; the setting's key does nothing there.
      {"portal, the user's chord", HoldKey::rightOption, portal(true, "Super+F9"),
       "Hier klicken, Strg+Alt+. drücken oder Super+F9 halten",
       "Beenden Strg+Alt+. · Super+F9+Enter schickt ab · Esc bricht ab",
       "Strg+Alt+. kurz drücken für lange Diktate · Super+F9 halten für kurze Sätze",
       "Auf diesem Desktop: Super+F9 halten · Kurz drücken: Strg+Alt+.", "Super+F9+V"},
      {"portal, dialog open", HoldKey::fn, portal(std::nullopt),
       "Hier klicken · Tastenkürzel und Haltetaste nicht belegt", "Esc bricht ab",
       "Tastenkürzel nicht belegt: wartet auf die Freigabe im Dialog des Desktops · Haltetaste nicht belegt: wartet "
       "auf die Freigabe im Dialog des Desktops",
       "Haltetaste nicht belegt: wartet auf die Freigabe im Dialog des Desktops · Tastenkürzel nicht belegt: wartet "
       "auf die Freigabe im Dialog des Desktops",
       "–"},
      {"portal, refused", HoldKey::fn, portal(false), "Hier klicken · Tastenkürzel und Haltetaste nicht belegt",
       "Esc bricht ab",
       "Tastenkürzel nicht belegt: der Desktop hat die Tastenkürzel abgelehnt · Haltetaste nicht belegt: der "
       "Desktop hat die Tastenkürzel abgelehnt",
       "Haltetaste nicht belegt: der Desktop hat die Tastenkürzel abgelehnt · Tastenkürzel nicht belegt: der Desktop "
       "hat die Tastenkürzel abgelehnt",
       "–"},
      // The keyboard devices give the setting's key held alone; the portal still binds the hot keys.
      {"devices beside the portal", HoldKey::rightOption,
       [] {
         KeyReports r = portal(true);
         r.devices = true;
         return r;
       }(),
       "Hier klicken, Strg+Alt+. drücken oder Alt rechts halten",
       "Beenden Strg+Alt+. · Alt rechts+Enter schickt ab · Esc bricht ab",
       "Strg+Alt+. kurz drücken für lange Diktate · Alt rechts halten für kurze Sätze",
       "Auf diesem Desktop: Alt rechts halten · Kurz drücken: Strg+Alt+.", "Alt R+V"},
      {"no display, no desktop service", HoldKey::fn, KeyReports{.waylandSession = true},
       "Hier klicken · Tastenkürzel und Haltetaste nicht belegt", "Esc bricht ab",
       "Tastenkürzel nicht belegt: kein X11-Bildschirm und kein Tastendienst des Desktops · Haltetaste nicht belegt: "
       "kein X11-Bildschirm und kein Tastendienst des Desktops",
       "Haltetaste nicht belegt: kein X11-Bildschirm und kein Tastendienst des Desktops · Tastenkürzel nicht belegt: "
       "kein X11-Bildschirm und kein Tastendienst des Desktops",
       "–"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingKeys::set(workingKeysFor(c.setting, c.reports));
    EXPECT_EQ(KeyHints::idleField(), c.field);
    EXPECT_EQ(KeyHints::recording(), c.recording);
    EXPECT_EQ(KeyHints::dictationArea(), c.area);
    EXPECT_EQ(KeyHints::settingsLine(), c.settings);
    EXPECT_EQ(KeyNames::holdKeyCap("V"), c.cap);
  }
  WorkingKeys::set({});
}

TEST(WorkingKeysTexts, ObserversHearOfAChangeOnce) {
  int heard = 0;
  const Subscription watch = WorkingKeys::observe([&heard](const WorkingKeys&) { ++heard; });
  WorkingKeys::set(workingKeysFor(HoldKey::rightOption, x11()));
  WorkingKeys::set(workingKeysFor(HoldKey::rightOption, x11()));
  EXPECT_EQ(heard, 1);
  WorkingKeys::set(workingKeysFor(HoldKey::fn, x11()));
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(WorkingKeys::current().hold, WorkingKeys::Hold::rightCtrl);
}

TEST(WorkingKeysTexts, ADesktopsChordReadsInOneSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"CTRL+ALT+space", "Ctrl+Alt+Space"},
      {"<Control><Alt>space", "Ctrl+Alt+Space"},
      {"Control+Mod1+period", "Ctrl+Alt+."},
      {"Alt+Ctrl+period", "Ctrl+Alt+."},
      {"Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"Super+F9", "Super+F9"},
      {"LOGO+shift+a", "Shift+Super+A"},
      {"Ctrl++", "Ctrl++"},
      {"", ""},
      {"Press any key", ""},
  };
  for (const auto& [desktop, chord] : cases) EXPECT_EQ(canonicalChord(desktop), chord) << desktop;
}

// Every interface language has the texts above, and keeps the places of the hold key and the hot key in them
// where the German does, so that the key that works is put in there too.
TEST(WorkingKeysTexts, EveryLanguageHasTheTextsAndKeepsTheirKeys) {
  const char* texts[] = {
      "Hier klicken, %1 drücken oder %2 halten",
      "Hier klicken oder %1 drücken",
      "Hier klicken oder %1 halten",
      "Hier klicken · Tastenkürzel und Haltetaste nicht belegt",
      "%1 kurz drücken für lange Diktate · %2 halten für kurze Sätze",
      "%1 kurz drücken für lange Diktate",
      "%1 halten für kurze Sätze",
      "Tastenkürzel nicht belegt: %1",
      "Haltetaste nicht belegt: %1",
      "Beenden %1 · %2+Enter schickt ab · Esc bricht ab",
      "Beenden %1 · Esc bricht ab",
      "%1+Enter schickt ab · Esc bricht ab",
      "Esc bricht ab",
      "Auf diesem Desktop: %1 halten",
      "Kurz drücken: %1",
      "Strg rechts",
      "Alt rechts",
      "in den Einstellungen ausgeschaltet",
      "der Desktop hat die Taste nicht vergeben",
      "wartet auf die Freigabe im Dialog des Desktops",
      "der Desktop hat die Tastenkürzel abgelehnt",
      "kein X11-Bildschirm und kein Tastendienst des Desktops",
      "schon von deiner Desktop-Konfiguration belegt",
      "von einem anderen Programm belegt",
  };
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = platform::bundle::resourcesDir();
  ASSERT_TRUE(resources);
  for (const auto& language : core::L10n::languages()) {
    if (language.code == "de") continue;
    SCOPED_TRACE(language.code);
    const auto table = core::TranslationTable::load(*resources / "l10n" / (language.code + ".json"));
    for (const std::string text : texts) {
      const std::string* translated = table.find(text);
      if (!translated) {
        // Only the texts with the keys in them must be in every table now; the others appear in English.
        ADD_FAILURE() << "no entry for «" << text << "»";
        continue;
      }
      for (const char* key : {"%1", "%2"}) {
        if (text.find(key) != std::string::npos) EXPECT_NE(translated->find(key), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
}  // namespace quindle::app
