/*
 * Checks that a Transcript survives being written to JSON and read back, and that what is computed
 * from it (turns, word counts, quotes, display names and suggested names) follows fixed rules. The
 * helpers turn plain sentences into timed lines of half a second a word and keep two parallel
 * lists, the lines and the speaker of each line. The computed views read both lists together, and
 * the last test feeds them lists that do not fit. Expected times and counts can therefore be
 * worked out from the sentences alone.
 */
#include "core/Transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/json/Json.h"
#include "tests/support/PageEnvironment.h"

namespace {

namespace json = quindle::platform::json;
using quindle::core::TimedText;
using quindle::core::Transcript;
using namespace std::chrono;

// googletest takes ownership and runs the environment's set-up before the first test, so it must
// be registered before the tests are started.
[[maybe_unused]] auto* const kPages = ::testing::AddGlobalTestEnvironment(new quindle::testing::PageEnvironment);

// One line per space-separated word, half a second each; a word written "+x" is glued to the one before.
std::vector<TimedText> words(const std::string& text, double from = 0) {
  std::vector<TimedText> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    TimedText line{from, from + 0.5, w, std::nullopt};
    // A lone "+" has nothing to glue and stays an ordinary word. The glued piece is still a line
    // of its own and takes its own half second.
    if (w.size() > 1 && w[0] == '+') {
      line.text = w.substr(1);
      line.glue = true;
    }
    out.push_back(line);
    from += 0.5;
  }
  return out;
}

Transcript oneSpeaker(std::vector<TimedText> lines) {
  Transcript t;
  // The size has to be read before the next line moves the lines away; the other way round the
  // speaker list would be sized from a moved-from vector.
  t.speakerOfLine.assign(lines.size(), 0);
  t.lines = std::move(lines);
  return t;
}

// Speaker s says `text`, appended after what is there.
void say(Transcript& t, int s, const std::string& text) {
  // Continues at the end of the last line, so several calls give one unbroken timeline.
  const double from = t.lines.empty() ? 0 : t.lines.back().end;
  for (TimedText& line : words(text, from)) {
    t.lines.push_back(line);
    t.speakerOfLine.push_back(s);
  }
}

std::size_t wordCount(const std::string& text) {
  std::istringstream in(text);
  std::size_t n = 0;
  std::string w;
  while (in >> w) ++n;
  return n;
}

// ---- JSON -------------------------------------------------------------------------------------------

Transcript sample() {
  Transcript t;
  t.sourceName = "Interview <1> & mehr";
  // The 250 milliseconds check that fractions of a second survive; a quarter is exact in binary,
  // so equality can be asked for.
  t.recordedAt = sys_days{year{2024} / 3 / 1} + hours{9} + milliseconds{250};
  t.durationSeconds = 61.75;
  // The three lines cover the three states of glue: not set, true and false. All of them must come
  // back as they were.
  t.lines = {{0.0, 0.4, "Hallo", std::nullopt}, {0.4, 0.6, ",", true}, {0.7, 1.1, "Welt.", false}};
  t.speakerOfLine = {0, 0, 1};
  t.speakerCount = 2;
  t.note = "Sprecher nicht getrennt";
  t.names = {"Greta", ""};
  return t;
}

TEST(TranscriptJson, RoundTripsEveryField) {
  // The note and the meeting flag are written only when set, so each of the four combinations must
  // both leave out the right members and decode to an equal transcript.
  for (bool withNote : {true, false}) {
    for (bool meeting : {false, true}) {
      SCOPED_TRACE(std::string(withNote ? "with note" : "without note") + (meeting ? ", meeting" : ""));
      Transcript t = sample();
      if (!withNote) t.note.reset();
      t.meeting = meeting;
      const std::string text = json::encode(t);
      EXPECT_EQ(text.find("\"note\"") != std::string::npos, withNote) << text;
      EXPECT_EQ(text.find("\"meeting\"") != std::string::npos, meeting) << text;
      EXPECT_EQ(json::decode<Transcript>(text), t);
    }
  }
}

TEST(TranscriptJson, DatesAreSecondsSince2001) {
  Transcript t = sample();
  t.recordedAt = sys_days{year{2024} / 3 / 1};
  EXPECT_EQ(json::decodeValue<Transcript>(json::Codec<Transcript>::encode(t)).recordedAt, t.recordedAt);
  // From 1 January 2001 to 1 March 2024 are 8460 days: 23 years of 365, five leap days, and 60
  // days of 2024. Times 86400 that is 730944000.
  EXPECT_EQ(json::Codec<Transcript>::encode(t)["recordedAt"], json::Value(730944000.0));

  json::Value v = json::Codec<Transcript>::encode(t);
  // Negative and fractional at once: the result must lie before 2001 and not be cut to a whole
  // second.
  v["recordedAt"] = -0.25;  // a quarter second before 2001
  EXPECT_EQ(json::decodeValue<Transcript>(v).recordedAt, sys_days{year{2001} / 1 / 1} - milliseconds{250});
}

TEST(TranscriptJson, MissingOrBadMembersAreNamed) {
  struct Case {
    const char* name;
    const char* member;
    json::Value value;  // null: remove the member
  };
  // Besides missing members the table has values of the right type but out of range, a wrong type,
  // and a fault inside a list element.
  const Case cases[] = {
      {"no names", "names", nullptr},
      {"no lines", "lines", nullptr},
      {"no speaker count", "speakerCount", nullptr},
      {"speaker count 0", "speakerCount", 0},
      {"speaker count beyond reason", "speakerCount", 2000000000},
      {"date in the far future", "recordedAt", 1e300},
      {"date as text", "recordedAt", "2024-03-01"},
      {"a line without text", "lines", json::Value::parse(R"([{"start":0,"end":1}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value v = json::Codec<Transcript>::encode(sample());
    // Null in the table means "take the member out", so a member that is present but null cannot
    // be tested here.
    if (c.value.is_null()) {
      v.erase(c.member);
    } else {
      v[c.member] = c.value;
    }
    try {
      (void)json::decodeValue<Transcript>(v);
      // Reached only if decoding did not throw. An exception of another type is not caught below
      // and fails the test as well.
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      // The message has to name the outer member, so for the line without text it must contain
      // "lines".
      EXPECT_NE(std::string(e.what()).find(c.member), std::string::npos) << e.what();
    }
  }
}

TEST(TranscriptJson, NoteMayBeMissingOrNull) {
  json::Value v = json::Codec<Transcript>::encode(sample());
  v.erase("note");
  EXPECT_EQ(json::decodeValue<Transcript>(v).note, std::nullopt);
  // Assigning creates the erased member again, this time with an explicit null; both forms must
  // read as no note.
  v["note"] = nullptr;
  EXPECT_EQ(json::decodeValue<Transcript>(v).note, std::nullopt);
}

// ---- Turns ------------------------------------------------------------------------------------------

// "w1 w2 … wN", with a full stop after the words listed.
std::string numberedWords(int count, std::vector<int> sentenceEnds) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    // Every word is followed by a space, the last one too. Splitting ignores it, but the expected
    // quote in SampleQuotes depends on it.
    text += "w" + std::to_string(i);
    for (int end : sentenceEnds) {
      if (end == i) text += ".";
    }
    text += " ";
  }
  return text;
}

TEST(TranscriptTurns, LongMonologuesSplitAtTheFirstSentenceEndAfter90Lines) {
  // The stop at 50 comes too early to split and the one at 95 is the first past 90 lines. Counting
  // starts again there, so 150 is only the 55th line of the second turn and does not split it: 95
  // and 105 words.
  const Transcript t = oneSpeaker(words(numberedWords(200, {50, 95, 150})));
  const auto turns = t.turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(wordCount(turns[0].text), 95u);
  EXPECT_EQ(wordCount(turns[1].text), 105u);
  // Index 95 is the 96th line, so the second turn takes its start from its own first word.
  EXPECT_EQ(turns[1].start, t.lines[95].start);
  EXPECT_TRUE(turns[1].text.starts_with("w96 w97"));
}

TEST(TranscriptTurns, AGluedLineAfterASentenceEndStaysInItsTurn) {
  // The glued full stop comes right after "w95.", where the turn could close. It belongs to that
  // word, so the split has to wait until before w96.
  std::string text = numberedWords(95, {95}) + "+. w96 w97.";
  const Transcript t = oneSpeaker(words(text));
  const auto turns = t.turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_TRUE(turns[0].text.ends_with("w95..")) << turns[0].text;
  EXPECT_EQ(turns[1].text, "w96 w97.");
}

TEST(TranscriptTurns, ASpeakerChangeAlwaysClosesATurnAndGlueJoinsWithoutSpace) {
  Transcript t;
  t.speakerCount = 2;
  say(t, 0, "Hallo +, wie geht's");
  say(t, 1, "Gut");
  say(t, 0, "Schön.");
  const auto turns = t.turns();
  ASSERT_EQ(turns.size(), 3u);
  // The glued comma is one of four lines, so this turn lasts from 0 to 2.0 seconds, where "Gut"
  // begins; "Schön." follows at 2.5. The first turn ends without a full stop and is closed by the
  // speaker change alone.
  EXPECT_EQ(turns[0], (Transcript::Turn{0, 0.0, "Hallo, wie geht's"}));
  EXPECT_EQ(turns[1], (Transcript::Turn{1, 2.0, "Gut"}));
  EXPECT_EQ(turns[2], (Transcript::Turn{0, 2.5, "Schön."}));
}

TEST(TranscriptViews, AnEmptyTranscriptHasNoTurnsNoWordsAndNoQuotes) {
  Transcript t;
  // The per-speaker lists are sized by the speaker count, not by who spoke, so each has three
  // entries even without a line.
  t.speakerCount = 3;
  EXPECT_TRUE(t.turns().empty());
  EXPECT_EQ(t.wordsPerSpeaker(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(t.sampleQuote(), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(t.suggestedNames(), (std::vector<std::string>{"", "", ""}));
}

TEST(TranscriptViews, DisplayNames) {
  Transcript t;
  t.speakerCount = 4;
  t.names = {"Greta", "", " \t ", "  Jo Ann\t"};
  struct Case {
    int speaker;
    bool withNames;
    std::string want;
  };
  // The fallback number is the index plus one, so index 4 gives "Sprecher 5" although there are
  // four speakers and four names.
  const Case cases[] = {
      {0, true, "Greta"},      {0, false, "Sprecher 1"},
      {1, true, "Sprecher 2"}, {2, true, "Sprecher 3"},  // only blanks
      {3, true, "Jo Ann"},                               // blanks around a name go
      {4, true, "Sprecher 5"},                           // beyond the names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speaker);
    EXPECT_EQ(t.displayName(c.speaker, c.withNames), c.want);
  }
}

TEST(TranscriptViews, WordsPerSpeakerCountsSpaceSeparatedPieces) {
  Transcript t;
  t.speakerCount = 2;
  // Two spaces in a row separate two words and do not make an empty third. Blank and empty lines
  // add nothing, which leaves 2 for the first speaker and 1 for the second.
  t.lines = {{0, 1, "zwei  Worte", std::nullopt},
             {1, 2, " ", std::nullopt},
             {2, 3, "eins", std::nullopt},
             {3, 4, "", std::nullopt}};
  t.speakerOfLine = {0, 1, 1, 0};
  EXPECT_EQ(t.wordsPerSpeaker(), (std::vector<int>{2, 1}));
}

TEST(TranscriptViews, SampleQuotes) {
  Transcript t;
  t.speakerCount = 3;
  say(t, 0, "Ja.");
  // Thirty words are more than a quote may hold. The third speaker says nothing and must get an
  // empty quote, not a missing entry.
  say(t, 1, numberedWords(30, {}));
  say(t, 0, "Das ist ein längerer Satz hier.");
  say(t, 1, "Nein.");
  const auto quotes = t.sampleQuote();
  ASSERT_EQ(quotes.size(), 3u);
  // The first turn with more than five words wins over an earlier short one.
  EXPECT_EQ(quotes[0], "Das ist ein längerer Satz hier.");
  // Cut after 22 words. numberedWords leaves a space behind the last one, so the ellipsis is
  // expected after a space.
  EXPECT_EQ(quotes[1], numberedWords(22, {}) + "\u2026");
  EXPECT_EQ(quotes[2], "");

  // With no turn of more than five words the short one is used rather than nothing.
  Transcript shortOnly;
  say(shortOnly, 0, "Ja genau.");
  EXPECT_EQ(shortOnly.sampleQuote(), (std::vector<std::string>{"Ja genau."}));
  // Exactly at the limit the quote is the whole turn, with no ellipsis.
  Transcript exactly22 = oneSpeaker(words(numberedWords(22, {})));
  EXPECT_EQ(exactly22.sampleQuote()[0], exactly22.turns()[0].text);
}

// ---- Suggested names --------------------------------------------------------------------------------

TEST(TranscriptNames, SuggestedFromIntroductions) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> turns;
    std::vector<std::string> want;
  };
  // Each expected list has one entry per speaker, empty where no name was found. A stop word such
  // as "Gerade" does not end the search, so the same turn still gives Lena. In the last case Paul
  // stands first in the text, yet Karl wins because the order of the patterns decides, not the
  // position.
  const Case cases[] = {
      {"ich bin", {{0, "Also ich bin Tom und"}, {1, "Ok"}}, {"Tom", ""}},
      {"ich bin der", {{0, "ich bin der Chef hier"}, {1, "Ok"}}, {"Chef", ""}},
      {"no capital, no name", {{0, "Ich bin müde"}, {1, "Ok"}}, {"", ""}},
      {"a stop word", {{0, "Hallo, freut mich"}, {1, "Ok"}}, {"", ""}},
      {"freut mich at the start", {{0, "Jana, freut mich"}, {1, "Ok"}}, {"Jana", ""}},
      {"freut mich only at a line start", {{0, "Ja Jana, freut mich"}, {1, "Ok"}}, {"", ""}},
      {"a capital umlaut", {{0, "Mein Name ist Özlem"}, {1, "Hier ist die Ärztin"}}, {"Özlem", "Ärztin"}},
      {"English", {{0, "Hi, I'm Peter"}, {1, "my name is Sarah"}}, {"Peter", "Sarah"}},
      {"a word ending in the introduction", {{0, "Dich bin Tom"}, {1, "Ok"}}, {"", ""}},
      {"the earlier speaker keeps it", {{0, "Ok"}, {1, "ich bin Greta"}, {0, "ich bin Greta"}}, {"", "Greta"}},
      {"a later turn is not asked", {{0, "ich bin Tom"}, {1, "Ok"}, {0, "ich bin Max"}}, {"Tom", ""}},
      {"a stop word, then a name", {{0, "ich bin Gerade da, ich bin Lena"}, {1, "Ok"}}, {"Lena", ""}},
      {"an earlier pattern wins", {{0, "Paul, freut mich, ich bin Karl"}, {1, "Ok"}}, {"Karl", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.speakerCount = 2;
    // say() puts each word on its own line, so an introduction such as "ich bin Tom" spans three
    // lines and can be found only in the joined text.
    for (const auto& [speaker, text] : c.turns) say(t, speaker, text);
    EXPECT_EQ(t.suggestedNames(), c.want);
  }
}

TEST(TranscriptNames, APatternThatDoesNotCompileIsSkipped) {
  Transcript t;
  say(t, 0, "ich bin Tom");
  // The first pattern has an open bracket and must not stop the second from being tried. In the
  // second only the introduction ignores case; the captured name needs a capital and at least two
  // small letters.
  EXPECT_EQ(quindle::core::suggestNames(t, {"(unclosed", R"((?i:\bich bin )([A-Z][a-z]{2,}))"}),
            (std::vector<std::string>{"Tom"}));
}

// ---- Out-of-range speakers ------------------------------------------------------------------------

TEST(TranscriptViews, OutOfRangeSpeakersCountAsSpeakerZero) {
  struct Case {
    const char* name;
    std::vector<int> speakerOfLine;
    int speakerCount;
    // Its length is also the number of speakers expected after correction, which is at least one:
    // counts of 0 and -3 both give a single entry.
    std::vector<int> wantWords;
    std::size_t wantTurns;
  };
  // Four lines of one word each.
  const Case cases[] = {
      {"entries missing", {1}, 2, {3, 1}, 2},          {"no entries", {}, 2, {4, 0}, 1},
      {"negative index", {1, -1, 1, 1}, 2, {1, 3}, 3}, {"index too large", {1, 7, 1, 1}, 2, {1, 3}, 3},
      {"speaker count 0", {0, 1, 0, 0}, 0, {4}, 1},    {"negative speaker count", {0, 0, 0, 0}, -3, {4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.lines = words("eins zwei drei vier");
    t.speakerOfLine = c.speakerOfLine;
    t.speakerCount = c.speakerCount;
    EXPECT_EQ(t.wordsPerSpeaker(), c.wantWords);
    EXPECT_EQ(t.turns().size(), c.wantTurns);
    EXPECT_EQ(t.sampleQuote().size(), c.wantWords.size());
    EXPECT_EQ(t.suggestedNames().size(), c.wantWords.size());
    // Turns must carry the corrected speaker, not the raw one, so that the index fits every
    // per-speaker list.
    for (const auto& turn : t.turns()) {
      EXPECT_GE(turn.speaker, 0);
      EXPECT_LT(turn.speaker, static_cast<int>(c.wantWords.size()));
    }
  }
}

}  // namespace
