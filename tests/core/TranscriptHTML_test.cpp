// Transcript pages and Markdown, in German with UTC dates.
#include "core/TranscriptHTML.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Transcript.h"
#include "tests/support/PageEnvironment.h"
#include "tests/support/PageReading.h"

namespace {

namespace fs = std::filesystem;
namespace html = quindle::core::TranscriptHTML;
using quindle::core::TimedText;
using quindle::core::Transcript;
using namespace std::chrono;

// Registered while globals are initialised, so the environment exists before the first test runs.
// googletest owns the object from here on and deletes it itself; kPages exists only to make the
// call happen.
[[maybe_unused]] auto* const kPages = ::testing::AddGlobalTestEnvironment(new quindle::testing::PageEnvironment);

const fs::path kFixtures = QUINDLE_CORE_FIXTURES;

// Binary mode leaves line endings untouched, so a pinned page is compared byte for byte. A file
// that cannot be opened gives an empty string, which then fails the comparison instead of
// throwing.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search moves on by one character after a hit, not by the length of the piece, so overlapping
// hits would count separately.
std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Speaker s says `text` word by word, half a second a word, after what is there.
void say(Transcript& t, int s, const std::string& text) {
  std::istringstream in(text);
  std::string w;
  // New words start where the last line ended, or at 0 in an empty transcript. Half-second steps
  // are exact in a double, so the start times can be worked out by hand.
  double at = t.lines.empty() ? 0 : t.lines.back().end;
  while (in >> w) {
    t.lines.push_back({at, at + 0.5, w, std::nullopt});
    // lines and speakerOfLine are parallel lists: every line pushed needs its speaker pushed too,
    // or the indices drift apart.
    t.speakerOfLine.push_back(s);
    at += 0.5;
  }
}

// The tests rely on these values: 125 seconds read as "2 Minuten", and 9 o'clock UTC is the time
// expected of a meeting. The caller adds the lines, and the speakers used there should stay below
// the count given here.
Transcript base(int speakers) {
  Transcript t;
  t.sourceName = "Gespräch";
  t.recordedAt = sys_days{year{2024} / 3 / 1} + hours{9};
  t.durationSeconds = 125;
  t.speakerCount = speakers;
  return t;
}

// Three words of the first speaker, one of the second, a minute apart.
Transcript twoSpeakers() {
  Transcript t = base(2);
  say(t, 0, "Guten Tag allerseits.");
  say(t, 1, "Hallo.");
  // say() would put "Hallo." at 1.5 seconds. Moving it to 61 makes the second clock read 01:01.
  // Index 3 holds only as long as the first speaker has exactly three words.
  t.lines[3].start = 61;
  t.lines[3].end = 61.5;
  // The empty second name makes the page fall back to "Sprecher 2" even when names are asked for.
  t.names = {"Greta", ""};
  return t;
}

TEST(TranscriptPage, TwoSpeakersMatchThePinnedPage) {
  const std::string page = html::render(twoSpeakers(), true);
  const fs::path pinned = kFixtures / "two_speakers.html";
  // The whole page must match, so any intended change to the layout, down to a blank, needs the
  // fixture changed with it.
  EXPECT_EQ(page, readFile(pinned));
  // Shares go by words: three of four are the first speaker's, hence 75 and 25. Bar width and
  // printed number have to agree.
  EXPECT_NE(page.find("<span style=\"width:75%;background:#4E305C\"></span></span><span class=\"pct\">75 %</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<span style=\"width:25%;background:#7F4B7C\"></span></span><span class=\"pct\">25 %</span>"),
            std::string::npos);
}

TEST(TranscriptPage, LabelsAppearOnlyWhereTheSpeakerChanges) {
  Transcript t = base(2);
  std::string monologue;
  // Only w95 ends a sentence. It is the first sentence end past 90 lines, so the monologue becomes
  // a turn of 95 words and one of 5.
  for (int i = 1; i <= 100; ++i) monologue += "w" + std::to_string(i) + (i == 95 ? ". " : " ");
  say(t, 0, monologue);  // split after 95 lines into two turns of the same speaker
  say(t, 1, "Genau.");
  say(t, 0, "Danke.");
  // Two turns of monologue, then "Genau." and "Danke.". An assertion, because the counts below
  // mean nothing if the split went differently.
  ASSERT_EQ(t.turns().size(), 4u);
  const std::string page = html::render(t, false);
  EXPECT_EQ(occurrences(page, "class=\"turn\""), 4u);
  // Four turns but three labels: the second half of the monologue follows its own speaker and gets
  // none.
  EXPECT_EQ(occurrences(page, "class=\"who\""), 3u);
  // w96 is the line at index 95 and starts at 95 × 0.5 = 47.5 seconds, which the clock cuts to
  // 00:47. The text follows the time directly, with no label between.
  EXPECT_NE(page.find("<div class=\"turn\"><div class=\"ts\">00:47</div><div><div class=\"txt\">w96"),
            std::string::npos);

  const std::string md = html::renderMarkdown(t, false);
  EXPECT_EQ(occurrences(md, "**Sprecher 1** · "), 2u);
  EXPECT_EQ(occurrences(md, "**Sprecher 2** · "), 1u);
}

TEST(TranscriptPage, OneSpeakerHasNoLegendAndNoLabels) {
  Transcript t = base(1);
  say(t, 0, "Nur ich rede hier.");
  const std::string page = html::render(t, true);
  // These classes belong to the share legend and the speaker labels, which would tell nothing when
  // there is one voice.
  for (const char* absent : {"class=\"label\"", "class=\"leg\"", "class=\"rule\"", "class=\"who\""}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(page.find(" · 1 Stimme · "), std::string::npos);
  const std::string md = html::renderMarkdown(t, true);
  // Neither Markdown heading may appear; without labels the time moves to the front of the
  // paragraph as code.
  EXPECT_EQ(md.find("## "), std::string::npos);
  EXPECT_NE(md.find("\n\n`00:00` Nur ich rede hier.\n\n"), std::string::npos) << md;
}

// One voice that the user named in the naming panel: the page "mit Namen" carries the name (it was lost);
// the page without names and a name left empty keep the plain layout above.
TEST(TranscriptPage, OneVoiceNamedByTheUserCarriesItsName) {
  Transcript t = base(1);
  say(t, 0, "Nur ich rede hier.");
  // The blanks around the name check that it is trimmed before it reaches the page.
  t.names = {"  Anna Bolt "};
  const std::string page = html::render(t, true);
  EXPECT_EQ(occurrences(page, "<div class=\"who\""), 1u) << page;
  EXPECT_NE(page.find(">Anna Bolt</div>"), std::string::npos) << page;
  EXPECT_EQ(page.find("class=\"leg\""), std::string::npos) << "no share legend for one voice";
  const std::string md = html::renderMarkdown(t, true);
  EXPECT_NE(md.find("**Anna Bolt** · 00:00\n\nNur ich rede hier.\n"), std::string::npos) << md;

  // Two ways to the plain layout: the name is there but not asked for, or it is asked for but only
  // blank. Each round changes its own copy, so the name set above stays in t.
  for (bool withNames : {false, true}) {
    Transcript plain = t;
    if (withNames) plain.names = {" "};
    SCOPED_TRACE(withNames ? "an empty name" : "without names");
    EXPECT_EQ(html::render(plain, withNames).find("class=\"who\""), std::string::npos);
    EXPECT_EQ(html::renderMarkdown(plain, withNames).find("**"), std::string::npos);
  }
}

TEST(TranscriptPage, EscapesTextButNotMarkdown) {
  Transcript t = base(2);
  // The name carries HTML characters and the text __LANG__. That text must come out unchanged in
  // title and heading, while the page's own lang attribute still reads "de".
  t.sourceName = "Q&A <live> __LANG__";
  t.note = "a < b";
  say(t, 0, "x&y <b>");
  say(t, 1, "ok");
  t.names = {"<Tom>", ""};
  const std::string page = html::render(t, true);
  EXPECT_NE(page.find("<title>Transkript mit Namen: Q&amp;A &lt;live&gt; __LANG__</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Transkript mit Namen: Q&amp;A &lt;live&gt; __LANG__</h1>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"note\">a &lt; b</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"txt\">x&amp;y &lt;b&gt;</div>"), std::string::npos);
  EXPECT_NE(page.find(">&lt;Tom&gt;</div>"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"de\">"), std::string::npos);

  // Markdown takes the same strings as they are; an escaped &amp; here would be a failure.
  const std::string md = html::renderMarkdown(t, true);
  EXPECT_TRUE(md.starts_with("# Transkript mit Namen: Q&A <live> __LANG__\n")) << md;
  EXPECT_NE(md.find("\n> a < b\n"), std::string::npos);
  EXPECT_NE(md.find("\nx&y <b>\n"), std::string::npos);
}

TEST(TranscriptMarkdown, MatchesTheLayoutExactly) {
  // No note is set for the first comparison, so it pins the layout without the quoted block. The
  // second one adds it between the date line and the shares.
  Transcript t = twoSpeakers();
  EXPECT_EQ(html::renderMarkdown(t, true),
            "# Transkript mit Namen: Gespräch\n"
            "\n"
            "Datei vom 1. März 2024 · 2 Minuten · 2 Stimmen · lokal umgewandelt auf diesem Computer\n"
            "\n"
            "## Wer spricht wie viel\n"
            "\n"
            "- Greta: 75 % der Wörter\n"
            "- Sprecher 2: 25 % der Wörter\n"
            "\n"
            "## Gespräch\n"
            "\n"
            "**Greta** · 00:00\n"
            "\n"
            "Guten Tag allerseits.\n"
            "\n"
            "**Sprecher 2** · 01:01\n"
            "\n"
            "Hallo.\n"
            "\n"
            "---\n"
            "\n"
            "Erstellt mit Quindle · Die Aufnahme hat dieses Gerät nie verlassen.\n");
  t.note = "Die Sprecher wurden nicht getrennt.";
  // Without names the title loses "mit Namen" and Greta becomes "Sprecher 1" in both the shares
  // and the turns.
  EXPECT_EQ(html::renderMarkdown(t, false),
            "# Transkript: Gespräch\n"
            "\n"
            "Datei vom 1. März 2024 · 2 Minuten · 2 Stimmen · lokal umgewandelt auf diesem Computer\n"
            "\n"
            "> Die Sprecher wurden nicht getrennt.\n"
            "\n"
            "## Wer spricht wie viel\n"
            "\n"
            "- Sprecher 1: 75 % der Wörter\n"
            "- Sprecher 2: 25 % der Wörter\n"
            "\n"
            "## Gespräch\n"
            "\n"
            "**Sprecher 1** · 00:00\n"
            "\n"
            "Guten Tag allerseits.\n"
            "\n"
            "**Sprecher 2** · 01:01\n"
            "\n"
            "Hallo.\n"
            "\n"
            "---\n"
            "\n"
            "Erstellt mit Quindle · Die Aufnahme hat dieses Gerät nie verlassen.\n");
}

TEST(TranscriptMarkdown, OneSpeakerTurnsStartWithTheClock) {
  Transcript t = base(1);
  say(t, 0, "Erster Satz.");
  // More than an hour of silence does not open a new turn, so both sentences share one paragraph
  // and the time shown is the start of the first, 00:00.
  t.lines.push_back({3725, 3726, "Viel später.", std::nullopt});
  t.speakerOfLine.push_back(0);
  // An explicit false must join like a missing value, with a space before "Viel".
  t.lines.back().glue = false;
  const std::string md = html::renderMarkdown(t, false);
  EXPECT_NE(md.find("\n\n`00:00` Erster Satz. Viel später.\n\n---\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("## "), std::string::npos);
}

// A meeting was recorded here: its page gives the time it began, never a "file" the user brought, and a
// meeting shorter than a minute in seconds.
TEST(TranscriptPage, AMeetingSaysWhenItBeganAndHowManySecondsItLasted) {
  Transcript t = base(1);
  t.meeting = true;
  t.sourceName = "Meeting";
  t.durationSeconds = 38;
  say(t, 0, "Guten Tag.");
  // Page and Markdown must agree on the wording, so both go through the same checks.
  for (const std::string& page : {html::render(t, false), html::renderMarkdown(t, false)}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(page.find("Datei vom"), std::string::npos);
    EXPECT_NE(page.find("Meeting vom 1. März 2024"), std::string::npos);
    EXPECT_NE(page.find("09:00"), std::string::npos) << "the time the meeting began";
    EXPECT_NE(page.find("38 Sekunden"), std::string::npos);
    // Rounded to minutes, 38 seconds would become one minute; this guards the switch to seconds.
    EXPECT_EQ(page.find("1 Minute"), std::string::npos);
  }
  // Only the flag changes, which shows that it alone picks "Meeting" or "Datei", while short files
  // are given in seconds as well.
  t.meeting = false;
  EXPECT_NE(html::render(t, false).find("Datei vom 1. März 2024 · 38 Sekunden"), std::string::npos);
}

TEST(TranscriptPage, ReadsBackAsThePagesListReadsIt) {
  // The page is the only input here: title and snippet have to be recoverable from the HTML
  // itself, so a change to its markup can break the list.
  const auto summary = quindle::testing::readPageSummary(html::render(twoSpeakers(), false));
  EXPECT_EQ(summary.title, "Transkript: Gespräch");
  EXPECT_EQ(summary.snippet, "Guten Tag allerseits.");
}

TEST(TranscriptPage, ANinthSpeakerTakesTheFirstColour) {
  Transcript t = base(9);
  for (int s = 0; s < 9; ++s) {
    for (int k = 0; k < 8; ++k) say(t, s, "wort");
  }
  const std::string page = html::render(t, false);
  // There are eight colours and they repeat: the ninth speaker has index 8, and 8 % 8 = 0 leads
  // back to the first.
  EXPECT_NE(page.find("<div class=\"who\" style=\"color:#4E305C\">Sprecher 9</div>"), std::string::npos);
  EXPECT_EQ(html::colors[8 % 8], "#4E305C");
}

TEST(TranscriptPage, SharesWithoutWordsAreZero) {
  Transcript t = base(2);
  // Blank and empty lines hold no words, so the total is zero and a plain division would have no
  // result. Both speakers must still show 0 %.
  t.lines = {{0, 1, " ", std::nullopt}, {1, 2, "", std::nullopt}};
  t.speakerOfLine = {0, 1};
  const std::string page = html::render(t, false);
  EXPECT_EQ(occurrences(page, "<span class=\"pct\">0 %</span>"), 2u);
}

// Bad speaker data and broken text must give whole, well-formed pages and never read outside a list.
TEST(TranscriptPage, BadInputNeverBreaksAPage) {
  struct Case {
    const char* name;
    // Replaces the list that say() builds, so it may be shorter than the lines or hold indices no
    // speaker has.
    std::vector<int> speakerOfLine;
    int speakerCount;
    std::string text;
  };
  // The bytes ff and fe never occur in UTF-8, and c3 opens a two-byte character that never comes.
  // The zero is added as a char because it would end a string literal.
  const std::string broken = std::string("kaputt\xff\xfe") + '\0' + "\xc3";
  const Case cases[] = {
      {"speakers shorter than lines", {1}, 2, "a b c"}, {"negative speaker", {0, -5, 1}, 2, "a b c"},
      {"speaker too large", {0, 1, 99}, 2, "a b c"},    {"speaker count 0", {0, 0, 0}, 0, "a b c"},
      {"speaker count negative", {2, 3}, -1, "a b c"},  {"broken text", {0, 1, 0}, 2, "a " + broken + " c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t = base(c.speakerCount);
    say(t, 0, c.text);
    // Must come after say(), which fills this list with one zero per word.
    t.speakerOfLine = c.speakerOfLine;
    t.sourceName = broken;
    t.note = broken;
    // The second name is the first two bytes of a three-byte character, cut off before its end.
    t.names = {broken, "\xe2\x82"};
    for (bool names : {false, true}) {
      for (const std::string& page : {html::render(t, names), html::renderMarkdown(t, names)}) {
        EXPECT_TRUE(quindle::testing::isWellFormedUtf8(page));
        EXPECT_EQ(page.find('\0'), std::string::npos);
        // The end of the output shows that nothing was cut short at the zero byte or the bad
        // bytes: HTML closes its root element, Markdown has its last line.
        EXPECT_TRUE(page.ends_with("</html>") || page.ends_with("verlassen.\n"));
      }
    }
    const auto summary = quindle::testing::readPageSummary(html::render(t, false));
    EXPECT_FALSE(summary.title.empty());
    EXPECT_FALSE(summary.snippet.empty());
  }
}

TEST(PageTables, Clock) {
  // Fractions are cut, not rounded: 59.9 stays 00:59. Hours appear from 3600 on and without a
  // leading zero, so 3723.9 is 1 hour, 2 minutes and 3 seconds. Negative, NaN and infinite input
  // give 00:00.
  const std::pair<double, const char*> cases[] = {
      {0, "00:00"},        {59.9, "00:59"},     {425, "07:05"}, {3599, "59:59"}, {3600, "1:00:00"},
      {3723.9, "1:02:03"}, {36000, "10:00:00"}, {-3, "00:00"},  {NAN, "00:00"},  {INFINITY, "00:00"},
  };
  for (const auto& [seconds, want] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(html::clock(seconds), want);
  }
  // Finite but far beyond any integer type, so only some text is asked for, not a particular one.
  EXPECT_FALSE(html::clock(1e300).empty());
}

TEST(PageTables, Minutes) {
  // Below a minute the seconds: a 38-second meeting is no "1 Minute".
  const std::pair<double, const char*> cases[] = {
      {0, "unter 1 Minute"}, {1, "1 Sekunde"},         {29, "29 Sekunden"},     {38, "38 Sekunden"},
      {59.4, "59 Sekunden"}, {59.6, "1 Minute"},       {89, "1 Minute"},        {90, "2 Minuten"},
      {3600, "60 Minuten"},  {-100, "unter 1 Minute"}, {NAN, "unter 1 Minute"},
  };
  for (const auto& [seconds, want] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(html::minutes(seconds), want);
  }
  EXPECT_FALSE(html::minutes(INFINITY).empty());
  EXPECT_FALSE(html::minutes(1e300).empty());
}

TEST(PageTables, SafeFileName) {
  // Ten forbidden characters give ten dashes. Tabs, spaces and no-break spaces go at both ends but
  // stay inside the name.
  const std::pair<const char*, const char*> cases[] = {
      {" a/b:c ", "a-b-c"},
      {R"(/:\?%*|"<>)", "----------"},
      {"a//b", "a--b"},  // each character becomes its own dash
      {"\t Bericht 2024 \u00A0", "Bericht 2024"},
      {"Zeile\n", "Zeile\n"},  // line breaks are not trimmed
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(html::safeFileName(text), want);
  }
}

}  // namespace
