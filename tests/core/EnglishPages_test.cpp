// The pages in English: the translations and the English date forms reach every fixed text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/Transcript.h"
#include "core/TranscriptHTML.h"
#include "tests/support/PageEnvironment.h"

namespace {

namespace html = quindle::core::TranscriptHTML;
using quindle::core::Transcript;
using namespace std::chrono;

// Registered during static initialisation, so that it is set up before the first test runs.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] auto* const kPages = ::testing::AddGlobalTestEnvironment(new quindle::testing::PageEnvironment("en"));

// 13:05 in UTC. The title below expects 1:05 PM, so the pages have to be formatted in UTC,
// whatever the machine's own time zone.
const sys_seconds kDate = sys_days{year{2024} / 3 / 1} + hours{13} + minutes{5};

TEST(EnglishPages, Dictation) {
  const std::string page = html::renderDictation("Hello", kDate, 95);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  // ICU writes a narrow no-break space before the day period.
  EXPECT_NE(page.find("<title>Dictation of March 1, 2024 at 1:05\u202FPM</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<div class=\"kicker\">Quindle · Dictation</div>"), std::string::npos);
  // 95 seconds are 1.58 minutes, which the page shows as 2.
  EXPECT_NE(page.find("<div class=\"meta\">2 minutes spoken · converted locally on this computer</div>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"foot\">Made with Quindle · The recording never left this device.</div>"),
            std::string::npos);
}

TEST(EnglishPages, TranscriptHeadLines) {
  Transcript t;
  t.sourceName = "Talk";
  t.recordedAt = kDate;
  t.durationSeconds = 20;
  t.speakerCount = 2;
  t.lines = {{0, 1, "Hi.", std::nullopt}, {1, 2, "Hello.", std::nullopt}};
  // Speaker indices count from zero and run parallel to the lines, while the page counts from one:
  // index 0 is "Speaker 1". Each speaker has one word of two, hence the 50 % below.
  t.speakerOfLine = {0, 1};
  const std::string md = html::renderMarkdown(t, false);
  // Checks the head as one piece, so the order of the parts and the blank lines between them count
  // too. The 20 seconds stay seconds, unlike the 95 of the dictation.
  EXPECT_TRUE(
      md.starts_with("# Transcript: Talk\n\nFile of March 1, 2024 · 20 seconds · 2 voices · converted "
                     "locally on this computer\n\n## Who speaks how much\n\n- Speaker 1: 50 % of the "
                     "words\n"))
      << md;
  EXPECT_NE(md.find("\n## Conversation\n"), std::string::npos);
  // The flag is true here and false for the Markdown above, which is why this title says
  // "Transcript with names" and that heading only "Transcript".
  const std::string page = html::render(t, true);
  EXPECT_NE(page.find("<div class=\"label\">Who speaks how much (share of words)</div>"), std::string::npos);
  EXPECT_NE(page.find("<title>Transcript with names: Talk</title>"), std::string::npos);
}

}  // namespace
