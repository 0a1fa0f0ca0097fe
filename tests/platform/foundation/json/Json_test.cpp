/*
 * Encodes and decodes two nested sample records and plain numbers, and checks the exact text, the
 * exact bits and the path named in an error. The records are converted by the toJson and fromJson
 * overloads beside them, where a Writer collects members and a Reader pulls them out by name. An
 * error path joins member names, list indexes and map keys, as in inner[0].probs.7. Later tests
 * feed in malformed, oversized and deeply nested text, which must end in a DecodingError wherever
 * it cannot be read.
 */
#include "platform/foundation/json/Json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace json = quindle::platform::json;

namespace sample {

struct Inner {
  std::int32_t count = 0;
  // JSON member names are strings, so the integer keys are written as text such as "50364" and
  // parsed back on reading.
  std::map<std::int64_t, float> probs;
};

struct Outer {
  std::string name;
  // Kept as float next to the double below, so the tests can tell whether 2.4f is written as 2.4
  // or in its longer double form.
  float gain = 0;
  double when = 0;
  std::vector<float> values;
  std::optional<std::string> note;
  std::vector<Inner> inner;
};

json::Value toJson(const Inner& v) {
  json::Writer out;
  out.set("count", v.count).set("probs", v.probs);
  // take is called on an rvalue: the writer gives up its finished value and is not used
  // afterwards.
  return std::move(out).take();
}

void fromJson(const json::Node& node, Inner& v) {
  // Anything but an object fails here as a type mismatch, before a member is looked up.
  const json::Reader in = node.object();
  v.count = in.required<std::int32_t>("count");
  v.probs = in.required<std::map<std::int64_t, float>>("probs");
}

json::Value toJson(const Outer& v) {
  json::Writer out;
  out.set("name", v.name).set("gain", v.gain).set("when", v.when).set("values", v.values);
  // An empty optional writes no member at all, rather than a null.
  out.setOptional("note", v.note);
  out.set("inner", v.inner);
  return std::move(out).take();
}

void fromJson(const json::Node& node, Outer& v) {
  const json::Reader in = node.object();
  v.name = in.required<std::string>("name");
  v.gain = in.required<float>("gain");
  v.when = in.required<double>("when");
  v.values = in.required<std::vector<float>>("values");
  // A missing note and a null one both read as empty, while required fails on either with a
  // different kind of error.
  v.note = in.optional<std::string>("note");
  v.inner = in.required<std::vector<Inner>>("inner");
}

}  // namespace sample

namespace {

// Counts the digits from the first to the last non-zero one, leaving out sign, point and exponent.
// "16777216.0" gives the digits 167772160 and so the result 8.
std::size_t significantDigits(const std::string& number) {
  std::string digits;
  for (const char c : number.substr(0, number.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const auto first = digits.find_first_not_of('0');
  // A zero has no non-zero digit and counts as one digit.
  if (first == std::string::npos) return 1;
  return digits.find_last_not_of('0') - first + 1;
}

TEST(JsonFloat, WritesTheShortest32BitForm) {
  // Whole values keep a ".0", and the extremes show how few digits are enough: 8 for the largest
  // float, 2 for the smallest denormal.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {2.4f, "2.4"},
      {0.1f, "0.1"},
      {-1.5f, "-1.5"},
      {0.6f, "0.6"},
      {1.0f, "1.0"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::encode(c.value), c.text);
    // Bits are compared because == takes 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(json::decode<float>(c.text)), std::bit_cast<std::uint32_t>(c.value));
  }
}

TEST(JsonFloat, EveryFloatAndDoubleRoundTripsBitForBit) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns reach denormals, both signs and the whole exponent range, which random
    // values from an interval would hardly do. NaN and infinity also come up and are skipped
    // below.
    const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    const auto d = std::bit_cast<double>(random());
    if (std::isfinite(f)) {
      const std::string text = json::encode(f);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(json::decode<float>(text)), std::bit_cast<std::uint32_t>(f)) << text;
      // Nine significant digits are enough to identify any float. Widened to double, 2.4f would
      // print as 2.4000000953674316, which has 17.
      ASSERT_LE(significantDigits(text), 9u) << text;  // never the long double expansion
    }
    if (std::isfinite(d)) {
      const std::string text = json::encode(d);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(json::decode<double>(text)), std::bit_cast<std::uint64_t>(d)) << text;
    }
  }
}

TEST(JsonEncoding, NonFiniteNumbersFailWithTheirPathInsteadOfWritingNull) {
  sample::Outer outer;
  // The bad number is second in the list, so the path must show index 1.
  outer.values = {1.0f, std::numeric_limits<float>::quiet_NaN()};
  try {
    (void)json::encode(outer);
    FAIL() << "encoding a NaN succeeded";
  } catch (const json::EncodingError& e) {
    EXPECT_EQ(e.path(), "values[1]");
  }
  // Each earlier bad value is removed before the next is set, so the error can only come from the
  // one under test.
  outer.values.clear();
  outer.when = std::numeric_limits<double>::infinity();
  EXPECT_THROW((void)json::encodePretty(outer), json::EncodingError);
  outer.when = 0;
  // The infinity sits under map key 7, and the key appears in the path like a member name.
  outer.inner = {{1, {{7, -std::numeric_limits<float>::infinity()}}}};
  try {
    (void)json::encode(outer);
    FAIL() << "encoding an infinity succeeded";
  } catch (const json::EncodingError& e) {
    EXPECT_EQ(e.path(), "inner[0].probs.7");
  }
}

TEST(JsonEncoding, InvalidUtf8TextFails) {
  sample::Outer outer;
  // The byte 0xff does not occur in valid UTF-8.
  outer.name = "ab\xff";
  EXPECT_THROW((void)json::encode(outer), json::EncodingError);
}

TEST(JsonRecord, RoundTripsAndLeavesAbsentOptionalsOut) {
  // The name mixes a non-ASCII letter with a quote, a backslash and control characters, which must
  // be escaped on writing and restored on reading.
  sample::Outer outer{"n\u00e4me \"quoted\" \\ \n\t\x01",  2.4f, 0.1, {0.5f, -3.25f}, std::nullopt,
                      {{3, {{50364, -0.25f}, {-2, 1.0f}}}}};
  const std::string text = json::encode(outer);
  EXPECT_EQ(text.find("note"), std::string::npos) << text;
  EXPECT_NE(text.find("\"gain\":2.4"), std::string::npos) << text;
  EXPECT_NE(text.find("\"50364\":-0.25"), std::string::npos) << text;

  const auto back = json::decode<sample::Outer>(text);
  EXPECT_EQ(back.name, outer.name);
  EXPECT_EQ(back.gain, outer.gain);
  EXPECT_EQ(back.when, outer.when);
  EXPECT_EQ(back.values, outer.values);
  EXPECT_FALSE(back.note.has_value());
  ASSERT_EQ(back.inner.size(), 1u);
  // Inner defines no operator==, so the maps are compared and not the records.
  EXPECT_EQ(back.inner[0].probs, outer.inner[0].probs);

  outer.note = "here";
  const std::string pretty = json::encodePretty(outer);
  // The pretty form puts each member of the record on its own line, indented by two spaces, with a
  // space after the colon.
  EXPECT_NE(pretty.find("\n  \"note\": \"here\""), std::string::npos) << pretty;
  EXPECT_EQ(json::decode<sample::Outer>(pretty).note, "here");
}

TEST(JsonRecord, NullOrMissingOptionalIsAbsentAndUnknownMembersAreIgnored) {
  const auto v = json::decode<sample::Outer>(
      R"({"name":"a","gain":1,"when":2,"values":[],"inner":[],"note":null,"extra":{"deep":[1,2]}})");
  EXPECT_FALSE(v.note.has_value());
  // The text has 1 without a fraction, and a float member must accept it.
  EXPECT_EQ(v.gain, 1.0f);
}

TEST(JsonDecoding, BadInputFailsWithAnErrorNamingTheMember) {
  using Kind = json::DecodingError::Kind;
  // The members stand without the outer braces, so the cases below can add them and then cut the
  // text or append to it.
  const std::string good = R"("name":"a","gain":1,"when":2,"values":[1],"inner":[{"count":1,"probs":{"5":0.5}}])";
  // A missing member, a null and a wrong JSON type each have their own kind. Malformed text and
  // numbers that do not fit, such as 2147483648 for a 32-bit count, share dataCorrupted. An empty
  // path means the error belongs to the document as a whole: the truncated case keeps 30
  // characters and so ends on the opening quote of the next name, with no member begun.
  const struct {
    const char* name;
    std::string text;
    Kind kind;
    std::string path;
  } cases[] = {
      {"missing member", R"({"gain":1,"when":2,"values":[],"inner":[]})", Kind::keyNotFound, "name"},
      {"null required", R"({"name":null,"gain":1,"when":2,"values":[],"inner":[]})", Kind::valueNotFound, "name"},
      {"string for number", R"({"name":"a","gain":"1","when":2,"values":[],"inner":[]})", Kind::typeMismatch, "gain"},
      {"bool in array", R"({"name":"a","gain":1,"when":2,"values":[1,true],"inner":[]})", Kind::typeMismatch,
       "values[1]"},
      {"nested missing", R"({"name":"a","gain":1,"when":2,"values":[],"inner":[{"probs":{}}]})", Kind::keyNotFound,
       "inner[0].count"},
      {"int too large", R"({"name":"a","gain":1,"when":2,"values":[],"inner":[{"count":2147483648,"probs":{}}]})",
       Kind::dataCorrupted, "inner[0].count"},
      {"huge int",
       R"({"name":"a","gain":1,"when":2,"values":[],"inner":[{"count":99999999999999999999999,"probs":{}}]})",
       Kind::dataCorrupted, "inner[0].count"},
      {"fractional int", R"({"name":"a","gain":1,"when":2,"values":[],"inner":[{"count":1.5,"probs":{}}]})",
       Kind::dataCorrupted, "inner[0].count"},
      {"non-integer key", R"({"name":"a","gain":1,"when":2,"values":[],"inner":[{"count":1,"probs":{"abc":1}}]})",
       Kind::dataCorrupted, "inner[0].probs.abc"},
      {"key with fraction", R"({"name":"a","gain":1,"when":2,"values":[],"inner":[{"count":1,"probs":{"1.0":1}}]})",
       Kind::dataCorrupted, "inner[0].probs.\"1.0\""},
      {"float overflow", R"({"name":"a","gain":1e39,"when":2,"values":[],"inner":[]})", Kind::dataCorrupted, "gain"},
      {"not an object", R"([1,2])", Kind::typeMismatch, ""},
      {"truncated", "{" + good.substr(0, 30), Kind::dataCorrupted, ""},
      {"trailing garbage", "{" + good + "} x", Kind::dataCorrupted, ""},
      {"number overflow", R"({"name":"a","gain":1,"when":1e400,"values":[],"inner":[]})", Kind::dataCorrupted, "when"},
      {"overflow in array", R"({"name":"a","gain":1,"when":2,"values":[1,2,-1e999],"inner":[]})", Kind::dataCorrupted,
       "values[2]"},
      {"invalid utf-8", "{\"name\":\"a\xc3\x28\",\"gain\":1,\"when\":2,\"values\":[],\"inner\":[]}",
       Kind::dataCorrupted, "name"},
      {"lone surrogate", R"({"name":"\ud800","gain":1,"when":2,"values":[],"inner":[]})", Kind::dataCorrupted, "name"},
      {"truncated inside a member", R"({"name":"a","gain":1,"when":2,"values":[],"inner":[{"count":1,"probs":{"5":)",
       Kind::dataCorrupted, "inner[0].probs.5"},
      {"missing comma after a member", R"({"name":"a" "gain":1})", Kind::dataCorrupted, ""},
      {"empty", "", Kind::dataCorrupted, ""},
  };
  // Shows that the shared text decodes when whole, so the cases built from it fail because of what
  // was done to them.
  ASSERT_NO_THROW((void)json::decode<sample::Outer>("{" + good + "}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)json::decode<sample::Outer>(c.text);
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
      ADD_FAILURE() << "decoded without error";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.path(), c.path) << e.what();
      if (!c.path.empty()) {
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the path.
        EXPECT_EQ(std::string(e.what()).rfind(c.path + ": ", 0), 0u) << e.what();
      }
    }
  }
}

TEST(JsonDecoding, DeeplyNestedInputNeitherOverflowsTheStackNorDecodes) {
  // Code that used one stack frame for each level would run out of stack at this depth, whether in
  // parsing, skipping or freeing.
  const std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  // Ignored as an unknown member, and refused where a list of numbers is required.
  const auto v =
      json::decode<sample::Outer>(R"({"name":"a","gain":1,"when":2,"values":[],"inner":[],"extra":)" + nested + "}");
  EXPECT_EQ(v.name, "a");
  try {
    (void)json::decode<sample::Outer>(R"({"name":"a","gain":1,"when":2,"inner":[],"values":)" + nested + "}");
    FAIL() << "decoded nested arrays as numbers";
  } catch (const json::DecodingError& e) {
    // The first element is already an array where a number is needed, so the error is reported
    // there and not further down.
    EXPECT_EQ(e.path(), "values[0]");
  }
  // Cut off deep inside: the path names every level down to where the text ended.
  try {
    (void)json::parse(R"({"values":)" + std::string(3, '['));
    FAIL() << "parsed a truncated document";
  } catch (const json::DecodingError& e) {
    // Each of the three open brackets adds one index 0 to the path.
    EXPECT_EQ(e.path(), "values[0][0][0]");
  }
}

TEST(JsonDecoding, IntegerKeysAcceptSignsAndRejectEverythingElse) {
  using Map = std::map<std::int64_t, float>;
  // A leading plus is accepted and dropped, so "+4" becomes the key 4.
  EXPECT_EQ((json::decode<Map>(R"({"-3":1,"+4":2,"50364":3})")), (Map{{-3, 1.0f}, {4, 2.0f}, {50364, 3.0f}}));
  // Refused are an empty key, spaces on either side, a double sign, hexadecimal, and a number too
  // large for 64 bits.
  for (const char* bad :
       {R"({"":1})", R"({" 1":1})", R"({"1 ":1})", R"({"+-1":1})", R"({"0x10":1})", R"({"99999999999999999999":1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)json::decode<Map>(bad), json::DecodingError);
  }
}

TEST(JsonDecoding, IntegralNumbersWrittenWithAFractionStillReadAsIntegers) {
  // As a value 5.0 is accepted because nothing is lost, though a map key written "1.0" is refused
  // above.
  EXPECT_EQ(json::decode<std::int64_t>("5.0"), 5);
  EXPECT_EQ(json::decode<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // One more than the largest signed 64-bit number, so it must fail and not wrap or be clamped.
  EXPECT_THROW((void)json::decode<std::int64_t>("9223372036854775808"), json::DecodingError);
  // A negative number must not turn into 4294967295 in an unsigned type.
  EXPECT_THROW((void)json::decode<std::uint32_t>("-1"), json::DecodingError);
}

}  // namespace
