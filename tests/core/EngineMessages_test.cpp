/*
 * Pins down the JSON form of the messages exchanged with the engine helper. Requests and replies
 * are encoded, compared as parsed values or decoded again, and malformed texts must end in a
 * DecodingError. Absent optional fields are left out on writing, while on reading a null counts as
 * absent. Numbers that JSON cannot hold must fail on encoding, before a reply could go out
 * damaged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/EngineReply.h"
#include "core/EngineRequest.h"
#include "platform/foundation/json/Json.h"

using namespace quindle;
namespace json = platform::json;
using core::EngineReply;
using core::EngineRequest;

// The comparison is exact, so an "options" key, even one holding null, would fail it.
TEST(EngineRequest, LoadIsOpAndFallbackOnly) {
  EXPECT_EQ(json::parse(json::encode(EngineRequest::load())), json::parse(R"({"op":"load","fallback":false})"));
}

TEST(EngineRequest, OptionsTravelWholeAndNullMeansAbsent) {
  engine::DecodingOptions options;
  options.language = "de";
  options.wordTimestamps = true;
  options.supressTokens = {1, 2, 3};
  const EngineRequest run{"run", true, options};
  const auto back = json::decode<EngineRequest>(json::encode(run));
  EXPECT_EQ(back.op, "run");
  EXPECT_TRUE(back.fallback);
  ASSERT_TRUE(back.options.has_value());
  EXPECT_EQ(back.options->language, "de");
  EXPECT_TRUE(back.options->wordTimestamps);
  EXPECT_EQ(back.options->supressTokens, (std::vector<std::int64_t>{1, 2, 3}));

  // Also shows that an unknown key is ignored, so a request may carry fields this decoder does not
  // know.
  EXPECT_FALSE(json::decode<EngineRequest>(R"({"op":"run","fallback":false,"options":null,"extra":1})").options);
}

// The types are strict: 0 does not pass for false, and an empty array does not pass for an options
// object. The last case is complete except for its closing brace.
TEST(EngineRequest, WrongShapesFailToDecode) {
  const char* cases[] = {"",
                         "null",
                         "[]",
                         "{}",
                         R"({"op":null,"fallback":false})",
                         R"({"op":"run","fallback":0})",
                         R"({"op":"run","fallback":false,"options":[]})",
                         R"({"op":"run","fallback":false)"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)json::decode<EngineRequest>(text), json::DecodingError);
  }
}

TEST(EngineReply, OnlyPresentFieldsAreWrittenAndReadBack) {
  EngineReply load;
  load.ok = true;
  // 812.25 has an exact binary form, so the comparison needs no tolerance.
  load.footprintMB = 812.25;
  EXPECT_EQ(json::parse(json::encode(load)), json::parse(R"({"ok":true,"footprintMB":812.25})"));

  EngineReply lang;
  lang.ok = true;
  lang.probs = std::map<std::string, float>{{"de", -0.1f}, {"en", -3.2f}};
  lang.footprintMB = -1;
  const auto back = json::decode<EngineReply>(json::encode(lang));
  // Compared without tolerance: a float such as -0.1f must come back from its decimal text as the
  // same value.
  EXPECT_EQ(back.probs, lang.probs);
  // Negative footprints are carried through unchanged; the decoder checks the type, not the range.
  EXPECT_EQ(back.footprintMB, -1);
  EXPECT_FALSE(back.results || back.error);

  engine::TranscriptionResult result;
  result.text = " Grüß Gott";
  result.language = "de";
  EngineReply run;
  run.ok = true;
  run.results = std::vector{result};
  const auto runBack = json::decode<EngineReply>(json::encode(run));
  ASSERT_TRUE(runBack.results.has_value());
  EXPECT_EQ(runBack.results->at(0).text, " Grüß Gott");
  EXPECT_EQ(runBack.results->at(0).language, "de");

  const auto failed = json::decode<EngineReply>(R"({"ok":false,"footprintMB":3,"error":null,"probs":null})");
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.has_value()) << "ok false without a text is valid";
}

// Puts one bad number at a time into the probabilities, the results and the footprint, so each
// place is shown to be checked on its own.
TEST(EngineReply, NonFiniteNumbersCannotBeEncoded) {
  EngineReply reply;
  reply.ok = true;
  reply.probs = std::map<std::string, float>{{"de", std::numeric_limits<float>::infinity()}};
  EXPECT_THROW((void)json::encode(reply), json::EncodingError);
  // The infinity has to go first, or it would make the next encoding fail and hide whether the NaN
  // in the results is noticed.
  reply.probs.reset();
  engine::TranscriptionResult result;
  result.seekTime = std::numeric_limits<float>::quiet_NaN();
  reply.results = std::vector{result};
  EXPECT_THROW((void)json::encode(reply), json::EncodingError);
  reply.results.reset();
  reply.footprintMB = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW((void)json::encode(reply), json::EncodingError);
}

// The first two cases show that both ok and footprintMB are required. The others show that a field
// which is present must have the right type, down to the values inside probs.
TEST(EngineReply, RequiredFieldsAndTypesAreChecked) {
  const char* cases[] = {R"({"footprintMB":1})",
                         R"({"ok":true})",
                         R"({"ok":true,"footprintMB":"1"})",
                         R"({"ok":true,"footprintMB":1,"probs":{"de":"x"}})",
                         R"({"ok":true,"footprintMB":1,"probs":[0.5]})",
                         R"({"ok":true,"footprintMB":1,"results":{}})"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)json::decode<EngineReply>(text), json::DecodingError);
  }
}
