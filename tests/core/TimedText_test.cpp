#include "core/TimedText.h"
#include "platform/foundation/json/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quindle::core {
namespace {

namespace json = platform::json;

TimedText line(std::string text, std::optional<bool> glue = std::nullopt) {
  return TimedText{0, 0, std::move(text), glue};
}

TEST(TimedText, JoinWithGlue) {
  struct Case {
    const char* name;
    std::vector<TimedText> items;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"decimal part glued",
       {line("Es"), line("kostet"), line("3"), line(",50", true), line("Euro")},
       "Es kostet 3,50 Euro"},
      {"empty list", {}, ""},
      {"glue false is not glue", {line("a"), line("b", false)}, "a b"},
      {"a glued first line has nothing to glue to", {line("-Test", true), line("x")}, "-Test x"},
      {"empty first text adds no space", {line(""), line("Hallo")}, "Hallo"},
      {"empty later text still adds its space", {line("Hallo"), line(""), line("Welt")}, "Hallo  Welt"},
      {"hyphen and percent", {line("Ost"), line("-West", true), line("50"), line("%", true)}, "Ost-West 50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimedText::join(c.items), c.want);
  }
}

TEST(TimedText, JsonWritesGlueOnlyWhenPresent) {
  const TimedText plain{1.5, 2.25, "Hallo", std::nullopt};
  const json::Value encoded = json::parse(json::encode(plain));
  EXPECT_FALSE(encoded.contains("glue"));
  EXPECT_EQ(encoded.size(), 3U);
  EXPECT_EQ(json::decode<TimedText>(json::encode(plain)), plain);

  for (const bool glue : {true, false}) {
    const TimedText glued{0.1, 0.30000000000000004, ",5", glue};
    EXPECT_EQ(json::parse(json::encode(glued))["glue"], glue);
    EXPECT_EQ(json::decode<TimedText>(json::encode(glued)), glued);  // doubles read back exactly
  }
  EXPECT_NE(line("x", false), line("x"));
}

TEST(TimedText, JsonDecoding) {
  struct Case {
    const char* text;
    bool ok;
    TimedText want;
  };
  const std::vector<Case> cases = {
      {R"({"start":1,"end":2,"text":"a"})", true, {1, 2, "a", std::nullopt}},
      {R"({"start":1,"end":2,"text":"a","glue":true,"speaker":"S1"})", true, {1, 2, "a", true}},
      {R"({"start":1,"end":2,"text":"a","glue":null})", true, {1, 2, "a", std::nullopt}},
      {R"({"end":2,"text":"a"})", false, {}},
      {R"({"start":1,"text":"a"})", false, {}},
      {R"({"start":1,"end":2})", false, {}},
      {R"({"start":"1","end":2,"text":"a"})", false, {}},
      {R"({"start":1,"end":2,"text":5})", false, {}},
      {R"({"start":1,"end":2,"text":"a","glue":"yes"})", false, {}},
      {R"([1,2,"a"])", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(json::decode<TimedText>(c.text), c.want);
    } else {
      EXPECT_THROW((void)json::decode<TimedText>(c.text), json::DecodingError);
    }
  }
}

TEST(TimedText, NonFiniteTimesDoNotEncode) {
  const TimedText bad{std::numeric_limits<double>::infinity(), 1, "a", std::nullopt};
  EXPECT_THROW((void)json::encode(bad), json::EncodingError);
}

engine::WordTiming word(std::string text, float start, float end) {
  engine::WordTiming w;
  w.word = std::move(text);
  w.start = start;
  w.end = end;
  return w;
}

engine::TranscriptionSegment segment(std::string text, float start, float end,
                                     std::optional<std::vector<engine::WordTiming>> words = std::nullopt) {
  engine::TranscriptionSegment s;
  s.text = std::move(text);
  s.start = start;
  s.end = end;
  s.words = std::move(words);
  return s;
}

engine::TranscriptionResult result(std::string text, std::vector<engine::TranscriptionSegment> segments = {}) {
  engine::TranscriptionResult r;
  r.text = std::move(text);
  r.segments = std::move(segments);
  return r;
}

TEST(TimedText, TextOfResults) {
  EXPECT_EQ(textOf({result(" Hallo"), result("Welt ")}), "Hallo Welt");
  EXPECT_EQ(textOf({result("\n<|de|> Hallo\u2028")}), "<|de|> Hallo");  // control tokens stay here
  EXPECT_EQ(textOf({}), "");
  EXPECT_EQ(textOf({result(""), result("")}), "");
}

TEST(TimedText, WordsBecomeUnitsWithGlue) {
  const std::vector<engine::TranscriptionResult> results = {
      result("", {segment("ignored in word mode", 0, 9,
                          std::vector{word(" Es", 0.5F, 0.75F), word(" kostet", 0.75F, 1.0F), word(" 3", 1, 1.25F),
                                      word(",50", 1.25F, 1.5F), word(" -Test", 2, 3), word(" 50%", 3, 4),
                                      word(" %", 4, 5), word("<|endoftext|>", 5, 5), word(" .5", 6, 7),
                                      word(" <|0.00|>Hallo ", 7, 8), word(" -", 8, 9)}),
                  segment("no words here", 9, 10)}),
      result("", {segment("", 0, 1, std::vector{word(" Ende", 0.1F, 0.2F)})}),
  };
  const std::vector<TimedUnit> want = {
      {10.5, 10.75, "Es", false},
      {10.75, 11.0, "kostet", false},
      {11.0, 11.25, "3", false},
      {11.25, 11.5, ",50", true},
      {12.0, 13.0, "-Test", true},
      {13.0, 14.0, "50%", false},
      {14.0, 15.0, "%", true},
      {16.0, 17.0, ".5", true},
      {17.0, 18.0, "Hallo", false},
      {18.0, 19.0, "-", false},
      {10.0 + static_cast<double>(0.1F), 10.0 + static_cast<double>(0.2F), "Ende", false},
  };
  EXPECT_EQ(segmentsOf(results, 10.0), want);
}

TEST(TimedText, SegmentsWithoutWordsBecomeOneUnitEach) {
  const std::vector<engine::TranscriptionResult> results = {
      result("", {segment(" Hallo Welt. ", 0, 2), segment("<|endoftext|>", 2, 3),
                  segment(" ,50 <|de|>Euro", 3, 4, std::vector<engine::WordTiming>{})}),
  };
  const std::vector<TimedUnit> want = {{0, 2, "Hallo Welt.", false}, {3, 4, ",50 Euro", false}};
  EXPECT_EQ(segmentsOf(results, 0), want);
  EXPECT_TRUE(segmentsOf({}, 5).empty());
}

}  // namespace
}  // namespace quindle::core
