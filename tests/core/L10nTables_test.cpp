// The process-wide lookup: T() reads the interface language's table once, from the resources folder.
// The language and the table are fixed at first use, so each test here sets up its own environment
// before the first T() of its process (ctest runs every test in a process of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/L10n.h"
#include "core/TranscriberError.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/locale/PluralMessage.h"

namespace {

namespace fs = std::filesystem;
namespace L10n = quindle::core::L10n;
using quindle::core::LS;
using quindle::core::T;
using quindle::core::TranslationTable;
using quindle::platform::locale::isPluralMessage;

class L10nTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run together in one process (the binary started by hand), only the first test can set up.
    static bool processUsed = false;
    if (processUsed) GTEST_SKIP() << "needs a process of its own; ctest gives it one";
    processUsed = true;
    char tmpl[] = "/tmp/l10n_tables_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "resources" / "l10n");
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("QUINDLE_RESOURCES", (root_ / "resources").c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
  }
  void TearDown() override {
    unsetenv("QUINDLE_RESOURCES");
    if (!root_.empty()) fs::remove_all(root_);
  }
  void writeTable(const std::string& language, const std::string& text) {
    std::ofstream(root_ / "resources" / "l10n" / (language + ".json")) << text;
  }
  fs::path root_;
};

TEST_F(L10nTables, TUsesTheInterfaceLanguagesTable) {
  setenv("LANGUAGE", "en_GB", 1);
  writeTable("en", R"({"Sprecher %1": "Speaker %1", "Das Sprachmodell ist noch nicht geladen.": "Not loaded."})");
  EXPECT_EQ(L10n::current(), "en");
  EXPECT_EQ(L10n::locale().identifier, "en");
  EXPECT_EQ(T(LS("Sprecher %1", 3)), "Speaker 3");
  EXPECT_EQ(T("Das Sprachmodell ist noch nicht geladen."), "Not loaded.");
  EXPECT_EQ(T(LS("Noch %1 s", 4)), "Noch 4 s");
  // The transcriber's error shows its text in the interface language.
  EXPECT_STREQ(quindle::core::TranscriberError::modelMissing().what(), "Not loaded.");
}

TEST_F(L10nTables, ACorruptTableShowsGermanAndIsReportedOnce) {
  setenv("LANGUAGE", "fr", 1);
  writeTable("fr", R"({"Sprecher %1": ["Locuteur %1"]})");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(T(LS("Sprecher %1", 3)), "Sprecher 3");
  EXPECT_EQ(T("Ja"), "Ja");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (auto at = err.find("l10n:"); at != std::string::npos; at = err.find("l10n:", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_NE(err.find("\"Sprecher %1\""), std::string::npos) << err;
}

TEST_F(L10nTables, GermanNeedsNoTable) {
  setenv("LANGUAGE", "de_AT", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(T(LS("Sprecher %1", 3)), "Sprecher 3");
  EXPECT_STREQ(quindle::core::TranscriberError::modelMissing().what(), "Das Sprachmodell ist noch nicht geladen.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(L10nTables, TheOverrideChoosesTheLanguage) {
  setenv("LANGUAGE", "fr", 1);
  ASSERT_TRUE(L10n::setAppLanguage("ja"));
  writeTable("ja", R"({"Ja": "はい"})");
  EXPECT_EQ(L10n::current(), "ja");
  EXPECT_EQ(T("Ja"), "はい");
}

// Every shipped table parses, and every translation still places each value of its German key.
TEST(ShippedTables, ParseAndKeepEveryValue) {
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = quindle::platform::bundle::resourcesDir();
  ASSERT_TRUE(resources) << "no resources folder";
  for (const auto& language : L10n::languages()) {
    if (language.code == "de") continue;
    SCOPED_TRACE(language.code);
    const auto file = *resources / "l10n" / (language.code + ".json");
    ASSERT_TRUE(fs::exists(file));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto table = TranslationTable::parse(text);
    EXPECT_GT(table.size(), 0u);
    for (const auto& [key, translation] : table.entries()) {
      if (isPluralMessage(key) || isPluralMessage(translation)) {
        // A count's text is checked by formatting it in every plural form the language has (1 and 2 reach
        // "one" and "other" in each shipped language); the many form shows its count ("one" may say "the").
        const std::size_t values =
            std::max(key.find("{1") != std::string::npos ? 2u : 1u, key.find("{2") != std::string::npos ? 3u : 0u);
        for (const char* count : {"1", "2"}) {
          std::vector<std::string> args(values, count);
          const auto shown = quindle::platform::locale::formatPlural(translation, language.code, args);
          ASSERT_TRUE(shown) << key << " → " << translation;
          if (std::string(count) == "2") EXPECT_NE(shown->find('2'), std::string::npos) << key << " → " << *shown;
        }
        continue;
      }
      // The key's values are its "%1", "%2", …; the translation must show each of them somewhere.
      std::vector<std::string> markers;
      while (key.find("%" + std::to_string(markers.size() + 1)) != std::string::npos) {
        markers.push_back("\x01" + std::to_string(markers.size()) + "\x02");
      }
      const std::string filled = L10n::fill(translation, markers);
      for (const auto& m : markers) EXPECT_NE(filled.find(m), std::string::npos) << key << " → " << translation;
    }
  }
}

}  // namespace
