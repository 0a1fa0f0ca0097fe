#include "core/TimedText.h"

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
      {"decimal part glued", {line("Es"), line("kostet"), line("3"), line(",50", true), line("Euro")},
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

}  // namespace
}  // namespace quindle::core
