/*
 * Checks the defaults of the decoding options and the rules of their JSON form. Most decoding
 * tests start from the encoded defaults, change one member and decode the result, so a failure can
 * be traced to that member. Optionals without a value are left out on encoding; on decoding, the
 * four thresholds may be missing, while the other members that the defaults write are required.
 * Task and chunking strategy accept known values only.
 */
#include "engine/Core/Decoding/DecodingOptions.h"
#include "platform/foundation/json/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace json = quindle::platform::json;
using quindle::engine::ChunkingStrategy;
using quindle::engine::DecodingOptions;
using quindle::engine::DecodingTask;

namespace {

json::Value encoded(const DecodingOptions& options) { return json::parse(json::encode(options)); }

// Goes through text again after the edit, so the parser runs as it would on real input.
DecodingOptions decodeEdited(const std::function<void(json::Value&)>& edit) {
  json::Value v = encoded(DecodingOptions());
  edit(v);
  return json::decode<DecodingOptions>(v.dump());
}

// Returns the error that the edit causes, for the caller to inspect. An exception of another type
// passes through and fails the test.
json::DecodingError decodeError(const std::function<void(json::Value&)>& edit) {
  try {
    (void)decodeEdited(edit);
  } catch (const json::DecodingError& e) {
    return e;
  }
  ADD_FAILURE() << "decoded without error";
  // Reached only after the failure is recorded; the empty error lets the caller finish its checks.
  return json::DecodingError(json::DecodingError::Kind::dataCorrupted, "", "");
}

TEST(DecodingOptions, DefaultsAreTheInitialisersDefaults) {
  const DecodingOptions o;
  EXPECT_FALSE(o.verbose);
  EXPECT_EQ(o.task, DecodingTask::transcribe);
  EXPECT_FALSE(o.language);
  EXPECT_EQ(o.temperature, 0.0f);
  EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
  EXPECT_EQ(o.temperatureFallbackCount, 5);
  EXPECT_EQ(o.sampleLength, 224);
  EXPECT_EQ(o.topK, 5);
  EXPECT_TRUE(o.usePrefillPrompt && o.usePrefillCache);
  EXPECT_FALSE(o.detectLanguage || o.skipSpecialTokens || o.withoutTimestamps || o.wordTimestamps || o.suppressBlank);
  EXPECT_TRUE(o.clipTimestamps.empty() && o.supressTokens.empty());
  EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
  EXPECT_EQ(o.logProbThreshold, -1.0f);
  EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
  EXPECT_EQ(o.noSpeechThreshold, 0.6f);
  EXPECT_EQ(o.concurrentWorkerCount, 16);
  EXPECT_FALSE(o.chunkingStrategy || o.maxInitialTimestamp || o.promptTokens || o.prefixTokens);
}

TEST(DecodingOptions, DetectLanguageFollowsThePrefillPromptUnlessGiven) {
  // Without a given value, detectLanguage is the opposite of usePrefillPrompt. A given value wins,
  // as in the third row, where the rule would have produced true.
  const struct {
    bool usePrefillPrompt;
    std::optional<bool> detectLanguage;
    bool expected;
  } cases[] = {{true, std::nullopt, false}, {false, std::nullopt, true}, {false, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.usePrefillPrompt << " " << c.detectLanguage.value_or(-1));
    const DecodingOptions o({.usePrefillPrompt = c.usePrefillPrompt, .detectLanguage = c.detectLanguage});
    EXPECT_EQ(o.detectLanguage, c.expected);
  }
}

TEST(DecodingOptions, DefaultsEncodeWithoutAbsentOptionalsAndWithShortThresholds) {
  const std::string text = json::encode(DecodingOptions());
  const json::Value v = json::parse(text);
  // Of 26 fields, the five optionals without a value are not written, which leaves 21.
  EXPECT_EQ(v.size(), 21u) << text;
  for (const char* absent : {"language", "maxInitialTimestamp", "promptTokens", "prefixTokens", "chunkingStrategy"}) {
    EXPECT_FALSE(v.contains(absent)) << absent;
  }
  // Floats are written with few digits, 2.4 rather than their widened double value, and the task
  // is an object whose single member names the case.
  for (const char* member :
       {"\"compressionRatioThreshold\":2.4", "\"logProbThreshold\":-1.0", "\"firstTokenLogProbThreshold\":-1.5",
        "\"noSpeechThreshold\":0.6", "\"temperatureIncrementOnFallback\":0.2", "\"supressTokens\":[]",
        "\"task\":{\"transcribe\":{}}"}) {
    EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
  }
  EXPECT_EQ(json::decode<DecodingOptions>(text), DecodingOptions());
}

TEST(DecodingOptions, EveryFieldRoundTrips) {
  // The values differ from what a default or derived value would be, so a field that the codec
  // lost would break the equality. detectLanguage is false although usePrefillPrompt is false too,
  // and two thresholds are cleared although they are set by default.
  const DecodingOptions o({
      .verbose = true,
      .task = DecodingTask::translate,
      .language = "de",
      .temperature = 0.4f,
      .temperatureIncrementOnFallback = 0.1f,
      .temperatureFallbackCount = 3,
      .sampleLength = 100,
      .topK = 7,
      .usePrefillPrompt = false,
      .usePrefillCache = false,
      .detectLanguage = false,
      .skipSpecialTokens = true,
      .withoutTimestamps = true,
      .wordTimestamps = true,
      .maxInitialTimestamp = 1.0f,
      .clipTimestamps = {1.5f, 2.25f},
      .promptTokens = std::vector<std::int64_t>{50361, 1, 2},
      .prefixTokens = std::vector<std::int64_t>{},
      .suppressBlank = true,
      .supressTokens = std::vector<std::int64_t>{50363, 7},
      .compressionRatioThreshold = std::nullopt,
      .logProbThreshold = -2.0f,
      .firstTokenLogProbThreshold = std::nullopt,
      .noSpeechThreshold = 0.3f,
      .concurrentWorkerCount = 4,
      .chunkingStrategy = ChunkingStrategy::vad,
  });
  const std::string text = json::encode(o);
  const auto back = json::decode<DecodingOptions>(text);
  EXPECT_EQ(back, o) << text;
  EXPECT_FALSE(back.detectLanguage);  // read as found, not derived from usePrefillPrompt
  // An empty list is kept apart from an absent one.
  EXPECT_TRUE(back.prefixTokens && back.prefixTokens->empty());
  EXPECT_NE(text.find("\"chunkingStrategy\":\"vad\""), std::string::npos) << text;
  // Strategy none is a value of its own, not the same as no strategy.
  EXPECT_EQ(json::decode<DecodingOptions>(json::encode(DecodingOptions({.chunkingStrategy = ChunkingStrategy::none})))
                .chunkingStrategy,
            ChunkingStrategy::none);
}

TEST(DecodingOptions, EveryRequiredMemberMustBeThere) {
  const json::Value full = encoded(DecodingOptions());
  // The defaults set these four, so they appear in the full object although decoding can do
  // without them.
  const std::set<std::string> optional{"compressionRatioThreshold", "logProbThreshold", "firstTokenLogProbThreshold",
                                       "noSpeechThreshold"};
  int required = 0;
  for (const auto& member : full.items()) {
    const std::string& name = member.key();
    if (optional.contains(name)) {
      EXPECT_NO_THROW((void)decodeEdited([&](json::Value& v) { v.erase(name); })) << name;
      continue;
    }
    ++required;
    SCOPED_TRACE(name);
    // Erases one member at a time from a fresh copy, so the path in the error must name exactly
    // that member.
    const auto e = decodeError([&](json::Value& v) { v.erase(name); });
    EXPECT_EQ(e.kind(), json::DecodingError::Kind::keyNotFound);
    EXPECT_EQ(e.path(), name);
  }
  // 21 members less the 4 thresholds; the count also shows that the loop really ran over them.
  EXPECT_EQ(required, 17);
  // The member is spelled with one p; the double-p spelling is an unknown member.
  const auto e = decodeError([](json::Value& v) {
    // The list is present under the other spelling, yet the error still reports the one-p member
    // as missing.
    v["suppressTokens"] = v["supressTokens"];
    v.erase("supressTokens");
  });
  EXPECT_EQ(e.path(), "supressTokens");
}

TEST(DecodingOptions, OptionalMembersReadNullAsAbsentAndWrongTypesFail) {
  // All four nulls are set in one edit, so decoding must accept each of them to return at all.
  EXPECT_FALSE(decodeEdited([](json::Value& v) {
                 v["language"] = nullptr;
                 v["chunkingStrategy"] = nullptr;
                 v["promptTokens"] = nullptr;
                 v["noSpeechThreshold"] = nullptr;
               }).language);
  const struct {
    const char* member;
    // Nothing is converted: "5" is no number, 1 is no bool and 1.5 is no token. temperature is not
    // optional, so null fails there.
    json::Value value;
  } wrong[] = {{"language", 5},         {"topK", "5"},
               {"verbose", 1},          {"supressTokens", json::Value::array({1.5})},
               {"clipTimestamps", "0"}, {"noSpeechThreshold", true},
               {"temperature", nullptr}};
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.member);
    const auto e = decodeError([&](json::Value& v) { v[c.member] = c.value; });
    // Only the start of the path is compared, since an error in a list may name the element as
    // well.
    EXPECT_EQ(e.path().rfind(c.member, 0), 0u) << e.what();
  }
}

TEST(DecodingOptions, TaskIsAnObjectWithExactlyOneKnownMember) {
  EXPECT_EQ(decodeEdited([](json::Value& v) {
              // Only known members count towards the one that is allowed, so "other" is ignored.
              v["task"] = json::Value{{"translate", json::Value::object()}, {"other", 1}};
            }).task,
            DecodingTask::translate);
  // A null description marks rows where only the place of the error is checked, because it may lie
  // below the task itself.
  const struct {
    const char* name;
    json::Value task;
    const char* description;
  } bad[] = {
      {"both", json::Value{{"transcribe", json::Value::object()}, {"translate", json::Value::object()}},
       "Invalid number of keys found, expected one."},
      {"none", json::Value::object(), "Invalid number of keys found, expected one."},
      {"string", "transcribe", nullptr},
      {"value not an object", json::Value{{"transcribe", 1}}, nullptr},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    const auto e = decodeError([&](json::Value& v) { v["task"] = c.task; });
    EXPECT_EQ(e.path().rfind("task", 0), 0u) << e.what();
    if (c.description != nullptr) {
      EXPECT_EQ(e.kind(), json::DecodingError::Kind::typeMismatch);
      EXPECT_EQ(e.path(), "task");
      EXPECT_EQ(e.description(), c.description);
    }
  }
}

TEST(DecodingOptions, ChunkingStrategyMustBeAKnownTextValue) {
  for (const char* raw : {"VAD", "None", "", "silence"}) {
    SCOPED_TRACE(raw);
    const auto e = decodeError([&](json::Value& v) { v["chunkingStrategy"] = raw; });
    // The value is text, as it should be, but names no strategy, so the error is corrupted data
    // and not a wrong type. Matching is exact, including case.
    EXPECT_EQ(e.kind(), json::DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.path(), "chunkingStrategy");
  }
  EXPECT_EQ(quindle::engine::chunkingStrategyFromRawValue("vad"), ChunkingStrategy::vad);
  // The conversion itself reports an unknown text with an empty optional; it is the decoder that
  // turns this into an error.
  EXPECT_FALSE(quindle::engine::chunkingStrategyFromRawValue("Vad"));
}

}  // namespace
