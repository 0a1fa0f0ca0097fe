/*
 * Runs case tables through placeholder filling, key building, translation, table parsing and the
 * choice of the interface language. Translation tables are parsed from text inside the tests and
 * handed to translate() by pointer, so these tests read no table from disk. The language choice is
 * checked in two halves: preferredLanguage() on lists passed as arguments, and systemLanguages()
 * on environment variables the test sets. The override test writes to the standard settings store,
 * so the configuration folder has to be replaced before any test runs.
 */
#include "core/L10n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace {

namespace fs = std::filesystem;
namespace L10n = quindle::core::L10n;
using quindle::core::LS;
using quindle::core::TranslationTable;

// The override lives in the settings file; the program gets a configuration folder of its own.
class ConfigHome : public ::testing::Environment {
 public:
  // GoogleTest calls this once before the first test, so XDG_CONFIG_HOME is in place before a test
  // asks for the settings store. A fatal failure here keeps the tests from running at all.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal. setenv copies the value, so the array may end with this method.
    char tmpl[] = "/tmp/l10n_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    setenv("XDG_CONFIG_HOME", tmpl, 1);
  }
  void TearDown() override { fs::remove_all(root); }
  static inline fs::path root;
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the object and deletes it; the pointer exists only so that the call has somewhere
// to run.
[[maybe_unused]] auto* const kConfigHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

TEST(L10nFill, PlaceholdersAreFilledExactly) {
  struct Case {
    const char* name;
    std::string format;
    std::vector<std::string> args;
    std::string want;
  };
  // With no values at all the format comes back untouched, "%%" included. With at least one value
  // every numbered placeholder is replaced, and a number past the last value becomes empty text.
  // Digits are read as far as they go: with ten values "%10" is the tenth, not the first followed
  // by "0". In "%%1" the first % has no digit after it and stays, then "%1" is filled, giving
  // "%x".
  const Case cases[] = {
      {"no values leave placeholders and % untouched", "100 % sicher, %1 %2 %%", {}, "100 % sicher, %1 %2 %%"},
      {"empty format", "", {"x"}, ""},
      {"in order", "Sprecher %1 von %2", {"2", "5"}, "Sprecher 2 von 5"},
      {"two placeholders with one value: the second is empty", "%1 und %2.", {"a"}, "a und ."},
      {"numbers in another order", "%2 %1", {"a", "b"}, "b a"},
      {"a number used twice", "%1 %1 %2", {"a", "b"}, "a a b"},
      {"%%1 gives % and the value", "%%1", {"x"}, "%x"},
      {"%0 is no placeholder", "%0%1", {"a"}, "%0a"},
      {"number past the values is empty", "[%3]%1", {"a", "b"}, "[]a"},
      {"two-digit number", "%10|%1", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "10|1"},
      {"two-digit number past the values is empty", "[%11]", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "[]"},
      {"trailing %", "50 %", {"x"}, "50 %"},
      {"% before a letter", "%d %s %1", {"x"}, "%d %s x"},
      {"% before @ or $ is text", "%\x40 %$ %1$\x40", {"x"}, "%\x40 %$ x$\x40"},
      {"unused values are dropped", "nur %1", {"a", "b", "c"}, "nur a"},
      {"non-ASCII digit is no number", "%٣ %1", {"x"}, "%٣ x"},
      {"digit carrying a combining mark is no placeholder", "%1\u0301 %1", {"x"}, "%1\u0301 x"},
      {"% carrying a combining mark is no placeholder", "%\u03011 %1", {"x"}, "%\u03011 x"},
      {"multi-byte text around values", "Größe: %1 – %2 ✓", {"1,5 MB", "fertig"}, "Größe: 1,5 MB – fertig ✓"},
      {"a value holding placeholders is not filled again", "%1 %2", {"%1", "b"}, "%1 b"},
      {"ill-formed UTF-8 is kept byte for byte", "\xff%1\xfe", {"x"}, "\xffx\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L10n::fill(c.format, c.args), c.want);
  }
}

TEST(L10nLS, LiteralsAndValuesBecomeKeyAndArguments) {
  const LS plain("100 % sicher");
  EXPECT_EQ(plain.key, "100 % sicher");
  EXPECT_TRUE(plain.args.empty());

  const LS speaker("Sprecher %1", 3);
  EXPECT_EQ(speaker.key, "Sprecher %1");
  EXPECT_EQ(speaker.args, (std::vector<std::string>{"3"}));

  // Values turn into text when the LS is built: 3.0 keeps its fraction and true becomes a word.
  // The expected strings pin that spelling, because it is what users see in the filled text.
  const LS mixed("%1 %2 %3 %4 %5", std::string("Text"), 2.5, 3.0, true, -7L);
  EXPECT_EQ(mixed.args, (std::vector<std::string>{"Text", "2.5", "3.0", "true", "-7"}));

  // Building piece by piece must give the same kind of key as a written literal: the value 12 goes
  // to args and leaves "%1" in the key. The % of "(100 %)" is not escaped, so the key still
  // matches a table entry written that way.
  LS::Interpolation built;
  built.appendLiteral("Noch ");
  built.appendInterpolation(12);
  built.appendLiteral(" s (100 %)");
  const LS interpolated(std::move(built));
  EXPECT_EQ(interpolated.key, "Noch %1 s (100 %)");
  EXPECT_EQ(interpolated.args, (std::vector<std::string>{"12"}));
}

TEST(L10nTranslate, TableEntriesAreTranslatedAndFilledAndMissingKeysShowGerman) {
  // The cases below keep a pointer to this table, so it has to outlive them.
  const auto english = TranslationTable::parse(R"({
    "Sprecher %1": "Speaker %1",
    "%1 von %2 Blöcken": "block %2 of %1",
    "100 % sicher": "100 % sure"
  })");
  struct Case {
    const char* name;
    LS text;
    // Null stands for German, whose texts are the keys themselves.
    const TranslationTable* table;
    std::string want;
  };
  // Values keep the numbers of the German key, wherever the translation puts them: with 4 and 9,
  // "block %2 of %1" becomes "block 9 of 4". A key without values is not filled, so its "%1" stays
  // visible.
  const Case cases[] = {
      {"translated and filled", LS("Sprecher %1", 3), &english, "Speaker 3"},
      {"translation reorders the values", LS("%1 von %2 Blöcken", 4, 9), &english, "block 9 of 4"},
      {"a % in a plain text stays", LS("100 % sicher"), &english, "100 % sure"},
      {"missing key shows German, filled", LS("Fertig nach %1 s", 2), &english, "Fertig nach 2 s"},
      {"missing key without values comes back as written", LS("Nur %1 Deutsch"), &english, "Nur %1 Deutsch"},
      {"German has no table", LS("Sprecher %1", 3), nullptr, "Sprecher 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L10n::translate(c.text, c.table), c.want);
  }
}

// A count is written with the plural forms of the language that shows it; a table whose plural text is
// broken shows the German text with its German forms rather than nothing.
TEST(L10nTranslate, CountsTakeTheLanguagesPluralForms) {
  // The last translation leaves out its closing brace, which makes it the broken text of the last
  // case. It is still a valid JSON string, so parse() accepts the table and the fault only shows
  // when the text is formatted.
  const auto english = TranslationTable::parse(R"({
    "{0, plural, one {# Eintrag} other {# Einträge}} · {1}": "{0, plural, one {# entry} other {# entries}} · {1}",
    "%1 Diktate davor": "{0, plural, one {# dictation} other {# dictations}} before",
    "{0, plural, one {# Seite} other {# Seiten}}": "{0, plural, one {# page} other {# pages}"
  })");
  // Only the "other" form is given, so a count of 1 has to use it as well.
  const auto japanese = TranslationTable::parse(R"({
    "{0, plural, one {# Eintrag} other {# Einträge}} · {1}": "{0, plural, other {# 件}} · {1}"
  })");
  const LS entries1("{0, plural, one {# Eintrag} other {# Einträge}} · {1}", 1, "neu");
  const LS entries3("{0, plural, one {# Eintrag} other {# Einträge}} · {1}", 3, "neu");
  struct Case {
    const char* name;
    LS text;
    const TranslationTable* table;
    const char* language;
    std::string want;
  };
  // Plural texts number their values from 0, plain keys from 1. In "%1 Diktate davor" the value 1
  // is therefore "%1" in the key and "{0" in the translation, and the English singular gives "1
  // dictation before".
  const Case cases[] = {
      {"German singular", entries1, nullptr, "", "1 Eintrag · neu"},
      {"German plural", entries3, nullptr, "", "3 Einträge · neu"},
      {"English singular", entries1, &english, "en", "1 entry · neu"},
      {"English plural", entries3, &english, "en", "3 entries · neu"},
      {"Japanese has one form", entries1, &japanese, "ja", "1 件 · neu"},
      {"a plain German key may count in translation", LS("%1 Diktate davor", 1), &english, "en", "1 dictation before"},
      {"a broken translation shows German", LS("{0, plural, one {# Seite} other {# Seiten}}", 1), &english, "en",
       "1 Seite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L10n::translate(c.text, c.table, c.language), c.want);
  }
}

TEST(L10nTranslationTable, ACorruptTableIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    const char* text;
    // A piece the error message must contain: the kind of fault, or the key whose value was
    // refused.
    const char* mentions;
  };
  const Case cases[] = {
      {"not JSON", "{\"Ja\": \"Yes\"", "not JSON"},
      {"an array", "[\"Ja\", \"Yes\"]", "array"},
      {"a value that is no string", "{\"Ja\": \"Yes\", \"Nein\": 0}", "\"Nein\""},
      {"a nested object", "{\"Ja\": {\"text\": \"Yes\"}}", "\"Ja\""},
      {"empty input", "", "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)TranslationTable::parse(c.text);
      // This failure is not fatal, so the remaining cases still run. An exception of another type
      // passes the handler below and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const quindle::core::TranslationTableError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
  // An empty object is a valid table without entries, unlike the empty input above.
  EXPECT_EQ(TranslationTable::parse("{}").size(), 0u);
}

TEST(L10nLanguages, TheEightInterfaceLanguagesInOrder) {
  std::vector<std::string> codes;
  for (const auto& l : L10n::languages()) codes.push_back(l.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"en", "de", "fr", "es", "it", "pt-BR", "ja", "zh-Hans"}));
  // Positions count from 0 in the order checked above, so inserting a language before these two
  // shifts both indexes.
  EXPECT_EQ(L10n::languages()[5].name, "Português (Brasil)");
  EXPECT_EQ(L10n::languages()[7].name, "简体中文");
}

TEST(L10nLanguages, OverrideThenEnvironmentThenEnglish) {
  struct Case {
    const char* name;
    std::optional<std::string> override;
    std::vector<std::string> preferences;
    std::string want;
  };
  // Preferences are tried in order, and one without a table is skipped: "nl_NL" matches nothing,
  // "fr_CA.UTF-8" gives "fr", and "de_DE" is no longer looked at. Portuguese matches whatever its
  // region, while "zh_TW" and "zh-Hant" must not fall back to the simplified table.
  const Case cases[] = {
      {"nothing at all", std::nullopt, {}, "en"},
      {"nothing matches", std::nullopt, {"C", "POSIX", "nl_NL.UTF-8", "zh_TW.UTF-8"}, "en"},
      {"first match wins", std::nullopt, {"nl_NL", "fr_CA.UTF-8", "de_DE"}, "fr"},
      {"locale name with codeset and modifier", std::nullopt, {"de_DE.UTF-8@euro"}, "de"},
      {"any Portuguese is the Brazilian table", std::nullopt, {"pt_PT.UTF-8"}, "pt-BR"},
      {"simplified Chinese", std::nullopt, {"zh_CN.UTF-8"}, "zh-Hans"},
      {"traditional Chinese is passed over", std::nullopt, {"zh-Hant", "ja_JP"}, "ja"},
      {"override wins over the environment", std::string("fr"), {"de_DE"}, "fr"},
      {"override as the settings store it", std::string("zh-Hans"), {"de_DE"}, "zh-Hans"},
      {"an unknown override falls through", std::string("sv"), {"it_IT"}, "it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L10n::preferredLanguage(c.override, c.preferences), c.want);
  }
}

TEST(L10nLanguages, EnvironmentIsReadInItsOrder) {
  // The empty entry between the two colons is dropped. LANGUAGE comes first, and LC_ALL does not
  // hide LANG: both are listed, and an unset variable adds nothing. Names stay as written, since
  // reducing "fr_FR" to "fr" is left to the matching.
  setenv("LANGUAGE", "nl:fr_FR::es", 1);
  setenv("LC_ALL", "it_IT.UTF-8", 1);
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(L10n::systemLanguages(), (std::vector<std::string>{"nl", "fr_FR", "es", "it_IT.UTF-8", "de_DE.UTF-8"}));
}

TEST(L10nOverride, SetClearedAndAStoredValueOfTheWrongType) {
  auto& defaults = quindle::platform::defaults::SettingsStore::standard();
  // Holds because the configuration folder is new; an override left in the store would fail here.
  EXPECT_EQ(L10n::appLanguage(), std::nullopt);

  ASSERT_TRUE(L10n::setAppLanguage("fr"));
  EXPECT_EQ(L10n::appLanguage(), "fr");
  // The override is stored as a list with one entry, not as a plain string.
  EXPECT_EQ(defaults.stringArray("AppleLanguages"), (std::vector<std::string>{"fr"}));

  ASSERT_TRUE(L10n::setAppLanguage(std::nullopt));
  EXPECT_EQ(L10n::appLanguage(), std::nullopt);
  // Clearing removes the key itself instead of leaving an empty list.
  EXPECT_EQ(defaults.object("AppleLanguages"), std::nullopt);

  using quindle::platform::json::Value;
  // The store accepts these values, so it is the reading that must reject them. One wrong element
  // spoils the whole list: {"fr", 3} gives no override although its first entry is usable.
  const std::pair<const char*, Value> wrong[] = {
      {"a string", Value("fr")},
      {"an empty list", Value::array()},
      {"a list with a number", Value::array({"fr", 3})},
      {"a number", Value(7)},
  };
  for (const auto& [name, value] : wrong) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(defaults.set("AppleLanguages", value));
    EXPECT_EQ(L10n::appLanguage(), std::nullopt);
  }
  // In a longer list of strings the first entry counts.
  ASSERT_TRUE(defaults.set("AppleLanguages", Value::array({"ja", "en"})));
  EXPECT_EQ(L10n::appLanguage(), "ja");
}

}  // namespace
