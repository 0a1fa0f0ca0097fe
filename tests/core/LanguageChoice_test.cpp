/*
 * Checks how raw log-probabilities per language turn into one dictation language. restrict() drops
 * languages the user did not pick and rescales the rest to a sum of 1, best first; choose() then
 * takes the top language or the main one and logs its decision to stderr. The log lines are
 * compared as text, so rewording them breaks these tests.
 */
#include "core/LanguageChoice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace quindle::core;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// f must not throw: the capture would stay open, and GoogleTest allows only one stderr capture at
// a time.
std::string stderrOf(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(LanguageChoice, RestrictKeepsOnlyTheUsersLanguagesAndSharesOutTheirProbability) {
  // English far ahead of German, Spanish ahead of both: Spanish is ignored and English gets nearly all.
  const std::map<std::string, float> engine = {{"es", -0.1f}, {"en", -1.0f}, {"de", -9.0f}};
  const auto r = LanguageChoice::restrict(engine, {"de", "en"});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].code, "en");
  EXPECT_EQ((*r)[1].code, "de");
  // With Spanish gone the share of English is e^-1 / (e^-1 + e^-9) = 1 / (1 + e^-8), about 0.9997.
  EXPECT_NEAR((*r)[0].p, 1.0 / (1.0 + std::exp(-8.0)), 1e-6);
  EXPECT_NEAR((*r)[0].p + (*r)[1].p, 1.0, 1e-6);
  EXPECT_EQ(LanguageChoice::share(*r, "es"), 0.0);
  EXPECT_NEAR(LanguageChoice::share(*r, "de"), (*r)[1].p, 0.0);

  // No overlap gives no result at all, not an empty list.
  EXPECT_FALSE(LanguageChoice::restrict(engine, {"fr"}).has_value()) << "none of the user's languages";
  EXPECT_FALSE(LanguageChoice::restrict({}, {}).has_value());

  // One kept entry is certain, whatever its log-probability; an empty list keeps every language.
  const auto single = LanguageChoice::restrict({{"de", -7.5f}}, {"de", "en"});
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(*single, (Detection{{"de", 1.0}}));
  EXPECT_EQ(LanguageChoice::restrict(engine, {})->size(), 3u);
  EXPECT_EQ(LanguageChoice::restrict(engine, {})->front().code, "es");
}

TEST(LanguageChoice, ChoiceFollowsTheCertaintyAndThePositionOfTheMainLanguage) {
  struct Case {
    const char* name;
    Detection detection;
    std::string main;
    std::string want;
    std::string line;
  };
  // A top share of at least 0.5 decides alone. Below that the main language wins if it is among
  // the first three: "de" in third place with 0.2 beats "nl" with 0.45, but in fourth place it
  // loses to it.
  const Case cases[] = {
      {"sure", {{"en", 0.9}, {"de", 0.1}}, "de", "en", "engine: dictation language en (90 %)"},
      {"exactly 0.5 counts as sure",
       {{"en", 0.5}, {"nl", 0.3}, {"de", 0.2}},
       "de",
       "en",
       "engine: dictation language en (50 %)"},
      {"unsure, main third",
       {{"nl", 0.45}, {"en", 0.3}, {"de", 0.2}, {"fr", 0.05}},
       "de",
       "de",
       "engine: dictation language de (main; unsure: top nl 45 %)"},
      {"unsure, main on top",
       {{"de", 0.4}, {"en", 0.35}, {"nl", 0.25}},
       "de",
       "de",
       "engine: dictation language de (main; unsure: top de 40 %)"},
      {"unsure, main fourth",
       {{"nl", 0.45}, {"en", 0.3}, {"fr", 0.15}, {"de", 0.1}},
       "de",
       "nl",
       "engine: dictation language nl (45 %)"},
      {"unsure, main absent",
       {{"nl", 0.45}, {"en", 0.3}, {"fr", 0.25}},
       "de",
       "nl",
       "engine: dictation language nl (45 %)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string chosen;
    const std::string log = stderrOf([&] { chosen = LanguageChoice::choose(c.detection, c.main); });
    EXPECT_EQ(chosen, c.want);
    // The newline pins the end of the line, while text before it is allowed.
    EXPECT_THAT(log, HasSubstr(c.line + "\n"));
  }
}

TEST(LanguageChoice, NoDetectionGivesTheMainLanguageSilently) {
  // A missing detection and a present but empty one must behave alike.
  for (const auto& detection : {std::optional<Detection>{}, std::optional<Detection>{Detection{}}}) {
    std::string chosen;
    const std::string log = stderrOf([&] { chosen = LanguageChoice::choose(detection, "fr"); });
    EXPECT_EQ(chosen, "fr");
    EXPECT_THAT(log, IsEmpty());
  }
}

TEST(LanguageChoice, LanguagesLine) {
  EXPECT_EQ(LanguageChoice::languagesLine({"de", "en"}, "de"), "engine: languages de,en, main de");
  // An empty list reads "all", matching restrict(), which then keeps every language.
  EXPECT_EQ(LanguageChoice::languagesLine({}, "en"), "engine: languages all, main en");
}
