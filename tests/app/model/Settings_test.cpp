/*
 * Runs Settings against a real JSON defaults file in a temporary folder and checks both the values
 * in memory and what reached the disk. The usual path is to set environment variables, open a
 * SettingsStore on the file, build a Settings on that store, then assign or read properties. The
 * environment has to be in place before Settings is built, because the starting languages and
 * palette depend on it. Where a test needs several starts of the application, each start gets its
 * own block, and the file is what carries over between them.
 */
#include "app/model/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/L10n.h"
#include "platform/desktop/PasteChords.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using platform::defaults::SettingsStore;
using platform::json::Value;
using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// GoogleTest builds a new fixture object for each test, so stored values pass only between the
// steps of one test.
class SettingsTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file() const { return folder / "defaults.json"; }
  // The defaults as the next start of the application reads them from disk.
  [[nodiscard]] std::optional<Value> stored(std::string_view key) const {
    // A second store on the same path shows what is on disk while the test's own store is still
    // open, so an assignment that only changed memory would be noticed.
    SettingsStore fresh(file());
    return fresh.object(key);
  }

  testing::TempFolder folder{"settings_test"};
};

TEST_F(SettingsTest, FirstStartTakesItsLanguagesFromTheEnvironment) {
  struct Case {
    std::string language;
    std::string main;
    Strings spoken;
  };
  // German leads wherever it appears: "en_US:de_DE.UTF-8" gives de, then en. Without it the first
  // known language leads. Unknown entries such as xx, qqq and C are dropped, and if nothing
  // remains the result is de. nb counts as no, so "nb_NO:nn_NO:no" shrinks to no and nn.
  const std::vector<Case> cases = {
      {"de_DE:en_US", "de", {"de", "en"}},
      {"en_US:fr_FR", "en", {"en", "fr"}},
      {"en_US:de_DE.UTF-8", "de", {"de", "en"}},
      {"xx_YY:qqq:C", "de", {"de"}},
      {"nb_NO", "no", {"no"}},
      {"nb_NO:nn_NO:no", "no", {"no", "nn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    testing::ScopedEnvironment env({{"LANGUAGE", c.language}});
    // Every case must be a first start, so no file may be left from the round before. Removing a
    // file that does not exist is not an error.
    std::filesystem::remove(file());
    SettingsStore defaults(file());
    Settings settings(defaults);
    EXPECT_EQ(settings.mainLanguage.get(), c.main);
    EXPECT_EQ(settings.spokenLanguages.get(), c.spoken);
    // Defaults of absent keys are not stored until assigned.
    EXPECT_EQ(stored("mainLanguage"), std::nullopt);
  }
}

TEST_F(SettingsTest, ADamagedDefaultsFileIsKeptAndTheResetIsSaid) {
  {
    SettingsStore defaults(file());
    Settings settings(defaults);
    EXPECT_EQ(settings.resetNote(), std::nullopt) << "no file is no damage";
  }
  // The second round damages the file again while the first copy still exists, so the new copy has
  // to take the name ending in .2 instead of overwriting the old one.
  for (const char* aside : {"defaults.json.corrupt", "defaults.json.corrupt.2"}) {
    SCOPED_TRACE(aside);
    // The JSON breaks off inside the word false. The temporary stream closes at the end of this
    // statement, so the text is on disk before the store opens the file.
    std::ofstream(file()) << "{\"autoPaste\": fals";
    SettingsStore defaults(file());
    ::testing::internal::CaptureStderr();
    Settings settings(defaults);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(settings.autoPaste.get()) << "started from the defaults";
    const auto note = settings.resetNote();
    ASSERT_TRUE(note.has_value());
    EXPECT_NE(note->find(aside), std::string::npos) << *note;
    EXPECT_NE(note->find("settings were reset"), std::string::npos) << *note;
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "defaults.json.corrupt"));
}

TEST_F(SettingsTest, LaterVariablesCountAfterLanguage) {
  // C names no language and is passed over without ending the search, so fr comes from LC_MESSAGES
  // and it from LANG.
  testing::ScopedEnvironment env({{"LC_ALL", "C"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "it_IT.UTF-8"}});
  EXPECT_EQ(Settings::systemLanguages(), (Strings{"fr", "it"}));
}

TEST_F(SettingsTest, StoredMainLanguageLeadsTheStoredListOnce) {
  testing::ScopedEnvironment env({{"LANGUAGE", "fr_FR"}});
  {
    SettingsStore defaults(file());
    // The repeated en is dropped, giving en, de. The fr from the environment appears nowhere,
    // because stored languages take precedence.
    defaults.set("spokenLanguages", Value(Strings{"en", "de", "en"}));
    defaults.set("mainLanguage", Value("en"));
  }
  SettingsStore defaults(file());
  Settings settings(defaults);
  EXPECT_EQ(settings.mainLanguage.get(), "en");
  EXPECT_EQ(settings.spokenLanguages.get(), (Strings{"en", "de"}));
}

TEST_F(SettingsTest, PaletteResetRunsOnceAndNotUnderAnyTarnwickVariable) {
  {
    SettingsStore defaults(file());
    defaults.set("colorTheme", Value("pflaume"));
  }
  {
    // While this variable is set the stored palette stays, and the marker themeStandard434 is not
    // written either, so the reset is still due at the next ordinary start.
    testing::ScopedEnvironment env({{"LANGUAGE", "de"}, {"TARNWICK_SNAPSHOT", ""}});
    SettingsStore defaults(file());
    Settings settings(defaults);
    EXPECT_EQ(settings.colorTheme.get(), "pflaume");
    EXPECT_EQ(Palette::current().id, "pflaume");
    EXPECT_EQ(stored("themeStandard434"), std::nullopt);
  }
  {
    // The first start without the variable replaces the stored pflaume with glasviolett and
    // records the marker. The next block finds the marker and leaves the user's later choice
    // alone.
    testing::ScopedEnvironment env({{"LANGUAGE", "de"}});
    SettingsStore defaults(file());
    Settings settings(defaults);
    EXPECT_EQ(settings.colorTheme.get(), "glasviolett");
    EXPECT_EQ(stored("themeStandard434"), Value(true));
    settings.colorTheme.set("pflaume");
  }
  {
    testing::ScopedEnvironment env({{"LANGUAGE", "de"}});
    SettingsStore defaults(file());
    Settings settings(defaults);
    EXPECT_EQ(settings.colorTheme.get(), "pflaume");  // chosen after the reset: it stays
  }
}

TEST_F(SettingsTest, ThemeVariableNamesThePaletteEvenWhenUnknown) {
  testing::ScopedEnvironment env({{"TARNWICK_THEME", "unknown"}});
  SettingsStore defaults(file());
  Settings settings(defaults);
  // The property keeps the name as given, while the palette in use falls back to the first in the
  // list. Nothing is stored, so the variable does not replace the user's saved choice.
  EXPECT_EQ(settings.colorTheme.get(), "unknown");
  EXPECT_EQ(Palette::current(), Palette::all().front());
  EXPECT_EQ(stored("colorTheme"), std::nullopt);
}

TEST_F(SettingsTest, AssigningAPaletteMakesItCurrentAndTellsTheAppearance) {
  testing::ScopedEnvironment env({{"LANGUAGE", "de"}});
  SettingsStore defaults(file());
  Settings settings(defaults);
  std::vector<std::string> told;
  // Attached after construction, so the list holds only what the assignment below reports.
  settings.onPaletteChanged = [&](const Palette& p) { told.push_back(p.id); };
  settings.colorTheme.set("pflaume");
  EXPECT_EQ(Palette::current().id, "pflaume");
  EXPECT_EQ(told, (Strings{"pflaume"}));
}

TEST_F(SettingsTest, EqualAssignmentWritesButTellsNoObserver) {
  testing::ScopedEnvironment env({{"LANGUAGE", "de"}});
  SettingsStore defaults(file());
  Settings settings(defaults);
  int told = 0;
  auto sub = settings.autoPaste.observe([&](bool) { ++told; });
  ASSERT_EQ(stored("autoPaste"), std::nullopt);
  // autoPaste is already true by default, so observers hear nothing, yet the value is now written
  // explicitly. Assigning false afterwards is a real change and counts once.
  settings.autoPaste.set(true);
  EXPECT_EQ(stored("autoPaste"), Value(true));
  EXPECT_EQ(told, 0);
  settings.autoPaste.set(false);
  EXPECT_EQ(stored("autoPaste"), Value(false));
  EXPECT_EQ(told, 1);
}

TEST_F(SettingsTest, NewMainLanguageGoesToTheFrontWithOneCallback) {
  testing::ScopedEnvironment env({{"LANGUAGE", "de_DE:en_US"}});
  SettingsStore defaults(file());
  Settings settings(defaults);
  std::vector<std::pair<Strings, std::string>> calls;
  settings.onLanguagesChanged = [&](const Strings& spoken, const std::string& main) {
    calls.emplace_back(spoken, main);
  };
  int listChanges = 0;
  auto sub = settings.spokenLanguages.observe([&](const Strings&) { ++listChanges; });

  // fr is not in de, en, so it is put in front, giving fr, de, en. This changes two properties,
  // but onLanguagesChanged must run once, with both already updated.
  settings.mainLanguage.set("fr");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, (Strings{"fr", "de", "en"}));
  EXPECT_EQ(calls[0].second, "fr");
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(stored("spokenLanguages"), Value(Strings{"fr", "de", "en"}));
  EXPECT_EQ(stored("mainLanguage"), Value("fr"));

  // Already spoken: stays where it is, one callback.
  settings.mainLanguage.set("en");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].first, (Strings{"fr", "de", "en"}));
  EXPECT_EQ(calls[1].second, "en");

  // Assigning the list directly reports through the same callback. The main language en is part of
  // the new list.
  settings.spokenLanguages.set({"en", "it"});
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].first, (Strings{"en", "it"}));
}

TEST_F(SettingsTest, StoredValuesOfTheWrongKindFallBack) {
  testing::ScopedEnvironment env({{"LANGUAGE", "de"}});
  {
    SettingsStore defaults(file());
    defaults.set("autoPaste", Value("no"));
    // This is text as expected but names no usable key, so it falls back to fn just like a wrong
    // type. The number 1 below is not read as true, and holdTipShown is the valid entry that must
    // survive among the bad ones.
    defaults.set("holdKey", Value("leftShift"));
    defaults.set("pressEnter", Value(1));
    defaults.set("holdTipShown", Value(3));
    defaults.set("hudLayout", Value(7));
  }
  SettingsStore defaults(file());
  Settings settings(defaults);
  EXPECT_TRUE(settings.autoPaste.get());
  EXPECT_EQ(settings.holdKey.get(), HoldKey::fn);
  EXPECT_FALSE(settings.pressEnter.get());
  EXPECT_EQ(settings.holdTipShown.get(), 3);
  EXPECT_EQ(settings.hudLayout.get(), "wide");

  // The key is stored as its name in text, and a new Settings must turn that name back into the
  // same value.
  settings.holdKey.set(HoldKey::rightOption);
  EXPECT_EQ(stored("holdKey"), Value("rightOption"));
  SettingsStore again(file());
  EXPECT_EQ(Settings(again).holdKey.get(), HoldKey::rightOption);
}

TEST_F(SettingsTest, TargetModeDecidesKeepTargetAndTheFixedSession) {
  testing::ScopedEnvironment env({{"LANGUAGE", "de"}});
  SettingsStore defaults(file());
  Settings settings(defaults);
  struct Case {
    std::string mode;
    bool keep;
    std::optional<std::string> session;
  };
  // Any mode other than cursor keeps the target here, but only a session id also fixes the
  // session; auto keeps the target without naming one.
  for (const Case& c : std::vector<Case>{
           {"local_abc", true, "local_abc"}, {"cursor", false, std::nullopt}, {"auto", true, std::nullopt}}) {
    SCOPED_TRACE(c.mode);
    settings.targetMode.set(c.mode);
    EXPECT_EQ(settings.keepTarget(), c.keep);
    EXPECT_EQ(settings.fixedSessionID(), c.session);
  }
  // The loop ended on auto. Switching off selects cursor, and switching on again selects auto, not
  // the session id used earlier.
  settings.setKeepTarget(false);
  EXPECT_EQ(settings.targetMode.get(), "cursor");
  settings.setKeepTarget(true);
  EXPECT_EQ(settings.targetMode.get(), "auto");
}

TEST_F(SettingsTest, PasteAllowedOnlyIntoClaudeCodeAppsWhenAsked) {
  testing::ScopedEnvironment env({{"LANGUAGE", "de"}});
  SettingsStore defaults(file());
  Settings settings(defaults);
  EXPECT_TRUE(settings.pasteAllowed(std::nullopt));
  EXPECT_TRUE(settings.pasteAllowed("org.mozilla.firefox"));
  // With the restriction on, an unknown application is refused as well; with it off, both were
  // allowed.
  settings.onlyClaudeCode.set(true);
  EXPECT_FALSE(settings.pasteAllowed(std::nullopt));
  EXPECT_FALSE(settings.pasteAllowed("org.mozilla.firefox"));
  for (const char* app : {"com.anthropic.claudefordesktop", "Claude", "XTerm", "kitty", "com.mitchellh.ghostty",
                          "net.kovidgoyal.kitty", "Warp"}) {
    EXPECT_TRUE(settings.pasteAllowed(app)) << app;
  }
  // Claude Code runs in any terminal the paste knows a chord for.
  for (const auto& terminal : platform::desktop::terminalClasses()) {
    EXPECT_TRUE(settings.pasteAllowed(std::string(terminal.windowClass))) << terminal.windowClass;
  }
}

TEST(SettingsLanguageName, NamesInTheInterfaceLanguageWithACapital) {
  const std::map<std::string, std::map<std::string, std::string>> byInterface = {
      {"en", {{"de", "German"}, {"fr", "French"}}},
      {"de", {{"de", "Deutsch"}, {"fr", "Französisch"}}},
      {"fr", {{"de", "Allemand"}, {"fr", "Français"}}},
  };
  // The expected names depend on the interface language of the test run. In a language outside the
  // table this part is skipped and only the checks below apply.
  if (auto it = byInterface.find(core::L10n::current()); it != byInterface.end()) {
    for (const auto& [code, name] : it->second) EXPECT_EQ(Settings::languageName(code), name) << code;
  }
  // A code without a known name is returned itself, with its first letter capitalised.
  EXPECT_EQ(Settings::languageName("qqq"), "Qqq");
  EXPECT_EQ(Settings::languageName(""), "");
}

}  // namespace
}  // namespace quindle::app
