#include "engine/Core/Results/TranscriptionResult.h"

#include "engine/Core/Common/Logging.h"
#include "platform/foundation/json/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace json = quindle::platform::json;
using namespace quindle::engine;

namespace {

TranscriptionSegment segment(std::int64_t id, float start, float end, std::string text) {
  TranscriptionSegment s;
  s.id = id;
  s.start = start;
  s.end = end;
  s.text = std::move(text);
  return s;
}

TranscriptionResult sampleResult() {
  TranscriptionResult r;
  r.text = " Hello world. Again";
  r.language = "en";
  auto first = segment(0, 0.0f, 5.2f, " Hello world.");
  first.tokens = {50364, 2425, 1002};
  first.tokenLogProbs = {{{50364, -0.25f}}, {{2425, -0.5f}}, {{1002, -1.0f}}};
  first.words = std::vector<WordTiming>{{" Hello", {2425}, 0.0f, 2.4f, 0.9f}, {" world.", {1002}, 2.4f, 5.2f, 0.8f}};
  auto second = segment(1, 5.2f, 9.87f, " Again");
  second.seek = 480000;
  r.segments = {first, second};
  r.timings.fullPipeline = 1.25;
  r.timings.totalDecodingLoops = 12;
  return r;
}

TEST(TranscriptionResult, RoundTripsAndLeavesAbsentOptionalsOut) {
  const TranscriptionResult r = sampleResult();
  const std::string text = json::encode(r);
  const json::Value v = json::parse(text);
  EXPECT_FALSE(v.contains("seekTime"));
  EXPECT_TRUE(v["segments"][0].contains("words"));
  EXPECT_FALSE(v["segments"][1].contains("words"));
  EXPECT_EQ(v["segments"][0]["tokenLogProbs"][0], (json::Value{{"50364", -0.25}}));
  EXPECT_EQ(v["segments"][1]["tokenLogProbs"], json::Value::array({json::Value::object()}));
  EXPECT_EQ(v["timings"].size(), 34u);
  EXPECT_NE(text.find("\"end\":5.2"), std::string::npos) << text;
  EXPECT_NE(text.find("\"pipelineStart\":1.7976931348623157e+308"), std::string::npos) << text;

  const auto back = json::decode<TranscriptionResult>(text);
  EXPECT_EQ(back.text, r.text);
  EXPECT_EQ(back.language, "en");
  EXPECT_EQ(back.segments, r.segments);
  EXPECT_FALSE(back.seekTime);
  EXPECT_EQ(back.timings.pipelineStart, std::numeric_limits<double>::max());
  EXPECT_EQ(back.timings.inputAudioSeconds, 0.001);
  EXPECT_EQ(back.timings.totalDecodingLoops, 12);

  TranscriptionResult seeked = r;
  seeked.seekTime = 30.5f;
  EXPECT_EQ(json::decode<TranscriptionResult>(json::encode(seeked)).seekTime, 30.5f);
}

TEST(TranscriptionResult, NullOptionalsReadAsAbsent) {
  json::Value v = json::parse(json::encode(sampleResult()));
  v["seekTime"] = nullptr;
  v["segments"][0]["words"] = nullptr;
  const auto back = json::decode<TranscriptionResult>(v.dump());
  EXPECT_FALSE(back.seekTime);
  EXPECT_FALSE(back.segments[0].words);
}

TEST(TranscriptionResult, MalformedMembersFailNamingThePath) {
  const json::Value good = json::parse(json::encode(sampleResult()));
  const struct {
    const char* name;
    std::function<void(json::Value&)> edit;
    std::string path;
  } cases[] = {
      {"non-integer logprob key",
       [](json::Value& v) {
         v["segments"][0]["tokenLogProbs"][1] = {{"x12", -0.5}};
       },
       "segments[0].tokenLogProbs[1].x12"},
      {"logprob value not a number", [](json::Value& v) { v["segments"][0]["tokenLogProbs"][0]["50364"] = "a"; },
       "segments[0].tokenLogProbs[0].50364"},
      {"missing timings member", [](json::Value& v) { v["timings"].erase("decodingKvCaching"); },
       "timings.decodingKvCaching"},
      {"null timings member", [](json::Value& v) { v["timings"]["pipelineStart"] = nullptr; }, "timings.pipelineStart"},
      {"missing timings", [](json::Value& v) { v.erase("timings"); }, "timings"},
      {"word without probability", [](json::Value& v) { v["segments"][0]["words"][1].erase("probability"); },
       "segments[0].words[1].probability"},
      {"segment text null", [](json::Value& v) { v["segments"][1]["text"] = nullptr; }, "segments[1].text"},
      {"token not an integer", [](json::Value& v) { v["segments"][1]["tokens"] = {1.5}; }, "segments[1].tokens[0]"},
      {"language missing", [](json::Value& v) { v.erase("language"); }, "language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value v = good;
    c.edit(v);
    try {
      (void)json::decode<TranscriptionResult>(v.dump());
      ADD_FAILURE() << "decoded without error";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.path(), c.path) << e.what();
    }
  }
}

TEST(TranscriptionTimings, EveryOneOfTheMembersIsRequired) {
  const json::Value full = json::parse(json::encode(TranscriptionTimings{}));
  ASSERT_EQ(full.size(), TranscriptionTimings::fields().size());
  for (const auto& [name, field] : TranscriptionTimings::fields()) {
    SCOPED_TRACE(name);
    json::Value v = full;
    ASSERT_EQ(v.erase(std::string(name)), 1u);
    try {
      (void)json::decode<TranscriptionTimings>(v.dump());
      ADD_FAILURE() << "decoded without error";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), json::DecodingError::Kind::keyNotFound);
      EXPECT_EQ(e.path(), name);
    }
  }
  for (const char* derived : {"tokensPerSecond", "realTimeFactor", "speedFactor"}) EXPECT_FALSE(full.contains(derived));
}

TEST(TranscriptionResult, NonFiniteNumbersFailEncoding) {
  auto r = sampleResult();
  r.segments[1].compressionRatio = std::numeric_limits<float>::infinity();
  EXPECT_THROW((void)json::encode(r), json::EncodingError);
  r = sampleResult();
  r.timings.fullPipeline = std::nan("");
  try {
    (void)json::encode(r);
    FAIL() << "a NaN was encoded";
  } catch (const json::EncodingError& e) {
    EXPECT_EQ(e.path(), "timings.fullPipeline");
  }
}

TEST(TranscriptionResult, AllWordsConcatenatesTheSegmentsWords) {
  auto r = sampleResult();
  EXPECT_EQ(r.allWords().size(), 2u);
  r.segments[1].words = std::vector<WordTiming>{{" Again", {3}, 5.2f, 9.87f, 0.5f}};
  const auto words = r.allWords();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2].word, " Again");
  r.segments[0].words.reset();
  r.segments[1].words.reset();
  EXPECT_TRUE(r.allWords().empty());
}

TEST(TranscriptionSegment, DefaultsEqualityAndHashing) {
  const TranscriptionSegment s;
  EXPECT_EQ(s.tokenLogProbs.size(), 1u);
  EXPECT_TRUE(s.tokenLogProbs[0].empty());
  EXPECT_EQ(s.temperature, 1.0f);
  EXPECT_EQ(s.compressionRatio, 1.0f);
  TranscriptionSegment nan = s;
  nan.avgLogprob = std::nanf("");
  EXPECT_NE(nan, nan);
  auto other = s;
  other.text = "x";
  const std::unordered_set<TranscriptionSegment> set{s, s, other};
  EXPECT_EQ(set.size(), 2u);
}

TEST(TranscriptionTimings, DefaultsAndDerivedRates) {
  const TranscriptionTimings t;
  EXPECT_EQ(t.pipelineStart, std::numeric_limits<double>::max());
  EXPECT_EQ(t.firstTokenTime, std::numeric_limits<double>::max());
  EXPECT_EQ(t.inputAudioSeconds, 0.001);
  EXPECT_EQ(t.realTimeFactor(), 0.0);
  EXPECT_TRUE(std::isnan(t.tokensPerSecond()));
  EXPECT_TRUE(std::isinf(t.speedFactor()));
}

class ResultLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::shared().setLoggingCallback([this](const std::string& m) { lines.push_back(m); });
  }
  void TearDown() override {
    Logging::shared().setLoggingCallback({});
    Logging::shared().setLogLevel(Logging::LogLevel::none);
  }
  std::vector<std::string> lines;
};

TEST_F(ResultLogging, LogSegmentsWritesOneDebugLinePerSegment) {
  sampleResult().logSegments();
  EXPECT_EQ(lines, (std::vector<std::string>{"[Segment 0] [0.00 --> 5.20]  Hello world.",
                                             "[Segment 1] [5.20 --> 9.87]  Again"}));
  lines.clear();
  TranscriptionResult().logSegments();
  EXPECT_TRUE(lines.empty());
}

TEST_F(ResultLogging, TimingReportLayout) {
  TranscriptionResult r = sampleResult();
  TranscriptionTimings& t = r.timings;
  t = TranscriptionTimings{};
  t.pipelineStart = 100.0;
  t.firstTokenTime = 100.25;
  t.inputAudioSeconds = 10.0;
  t.decodingLoop = 3.0;
  t.fullPipeline = 2.0;
  t.audioLoading = 0.3;
  t.totalAudioProcessingRuns = 2;
  t.decodingPredictions = 1.5;
  t.totalDecodingLoops = 30;
  t.decodingWindowing = 0.5;
  t.decodingWordTimestamps = 0.2;
  t.totalDecodingWindows = 2;
  t.totalDecodingFallbacks = 2;
  r.logTimings();
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected =
      "---- Transcription Timings ----\n"
      "Audio Load:            300.00 ms /      1 runs (  300.00 ms/run) 10.00%\n"
      "Audio Processing:        0.00 ms /      2 runs (    0.00 ms/run)  0.00%\n"
      "Mels:                    0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
      "Encoding:                0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
      "Matrices Init:           0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
      "Prefill:                 0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
      "Decoding:             1500.00 ms /     30 runs (   50.00 ms/run) 50.00%\n"
      "Non-inference:           0.00 ms /     30 runs (    0.00 ms/run)  0.00%\n"
      "- Logit Filtering:       0.00 ms /     30 runs (    0.00 ms/run)  0.00%\n"
      "- Sampling:              0.00 ms /     30 runs (    0.00 ms/run)  0.00%\n"
      "- Kv Caching:            0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
      "- Word Timestamps:     200.00 ms /      0 runs (    0.00 ms/run)  6.67%\n"
      "- Windowing:           300.00 ms /      2 runs (  150.00 ms/run) 10.00%\n"
      "Fallbacks:               0.00 ms /      2 runs (    0.00 ms/run)  0.00%\n"
      "Decoding Full Loop:   3000.00 ms /     30 runs (  100.00 ms/run) 100.00%\n"
      "-------------------------------\n"
      "Model Load Time:               0.00 seconds\n"
      "- Prewarm:                     0.00 seconds\n"
      "- Encoder:                     0.00 seconds\n"
      "- Decoder:                     0.00 seconds\n"
      "- Tokenizer:                   0.00 seconds\n"
      "Inference Duration (Global):   2.00 seconds\n"
      "- Decoding Loop (Avg/window):  1.50 seconds\n"
      "- Audio Windows:               2.00\n"
      "Time to first token:           0.25 seconds\n"
      "Total Tokens:                  3\n"
      "Tokens per Second:             15.00 tok/s\n"
      "Real Time Factor:              0.200\n"
      "Fallbacks:                     2.0";
  EXPECT_EQ(lines[0], expected);
}

TEST(TranscriptionState, Descriptions) {
  EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
  EXPECT_EQ(description(TranscriptionState::transcribing), "Transcribing");
  EXPECT_EQ(description(TranscriptionState::finished), "Finished");
}

}  // namespace
