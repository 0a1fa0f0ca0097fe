/*
 * Pins the language tables, a few fixed values and the ordered list of known model names. The
 * language checks tie three views together: the table of name and code pairs, the lookup from name
 * to code, and the set of codes. With 112 names for 100 codes, some names are aliases, such as
 * burmese and myanmar for "my".
 */
#include "engine/Core/Common/Constants.h"

#include "engine/Core/Results/TextUtilities.h"

#include <gtest/gtest.h>

#include <set>

using quindle::engine::Constants;

namespace {

TEST(Constants, LanguageTable) {
  const auto& languages = Constants::languages();
  EXPECT_EQ(Constants::languageTable().size(), 112u);
  // A map keeps one entry per name, so a name entered twice would make it smaller than the table.
  EXPECT_EQ(languages.size(), 112u);
  EXPECT_EQ(Constants::languageCodes().size(), 100u);
  const struct {
    const char* name;
    const char* code;
  } pairs[] = {{"english", "en"},    {"burmese", "my"},  {"myanmar", "my"},        {"castilian", "es"},
               {"spanish", "es"},    {"javanese", "jw"}, {"haitian creole", "ht"}, {"hawaiian", "haw"},
               {"cantonese", "yue"}, {"mandarin", "zh"}, {"moldovan", "ro"}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    // Stops the test before at(), which throws for a missing name.
    ASSERT_TRUE(languages.contains(p.name));
    EXPECT_EQ(languages.at(p.name), p.code);
  }
  for (const char* code : {"haw", "yue", "en", "de"}) EXPECT_TRUE(Constants::languageCodes().contains(code)) << code;
  // Codes match exactly: a region suffix or upper case is refused, and "jv" is absent because
  // javanese is listed as "jw".
  for (const char* code : {"en-US", "jv", "EN", ""}) EXPECT_FALSE(Constants::languageCodes().contains(code)) << code;
  // The first hundred pairs are one per code.
  std::set<std::string_view> firstCodes;
  // Order in the table matters here. As there are 100 codes in all, the first hundred pairs cover
  // each of them once, and an alias has to be added after them.
  for (std::size_t i = 0; i < 100; ++i) firstCodes.insert(Constants::languageTable()[i].second);
  EXPECT_EQ(firstCodes.size(), 100u);
}

TEST(Constants, FixedValues) {
  EXPECT_EQ(Constants::maxTokenContext, 224);
  EXPECT_EQ(Constants::defaultLanguageCode, "en");
  EXPECT_EQ(Constants::defaultAudioReadFrameSize, 1323000u);
  // The marker characters are stripped from the ends, and a text without them comes back
  // unchanged.
  EXPECT_EQ(quindle::engine::trimmingSpecialTokenCharacters("<|startoftranscript|>"), "startoftranscript");
  EXPECT_EQ(quindle::engine::trimmingSpecialTokenCharacters("en"), "en");
}

TEST(Constants, KnownModelsInFirstSeenOrder) {
  const std::vector<std::string> expected{"openai_whisper-base",
                                          "openai_whisper-base.en",
                                          "openai_whisper-tiny",
                                          "openai_whisper-tiny.en",
                                          "openai_whisper-small",
                                          "openai_whisper-small.en",
                                          "openai_whisper-large-v2_949MB",
                                          "openai_whisper-large-v2_turbo_955MB",
                                          "openai_whisper-large-v3_947MB",
                                          "openai_whisper-large-v3_turbo_954MB",
                                          "distil-whisper_distil-large-v3_594MB",
                                          "distil-whisper_distil-large-v3_turbo_600MB",
                                          "openai_whisper-large-v3-v20240930_626MB",
                                          "openai_whisper-large-v3-v20240930_turbo_632MB",
                                          "openai_whisper-large-v2",
                                          "openai_whisper-large-v3",
                                          "distil-whisper_distil-large-v3",
                                          "openai_whisper-large-v3-v20240930",
                                          "openai_whisper-large-v2_turbo",
                                          "openai_whisper-large-v3_turbo",
                                          "distil-whisper_distil-large-v3_turbo",
                                          "openai_whisper-large-v3-v20240930_turbo"};
  // Comparing vectors checks order and count too, so a name that is moved or listed twice fails.
  EXPECT_EQ(Constants::knownModels(), expected);
}

}  // namespace
