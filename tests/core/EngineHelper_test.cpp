/*
 * Drives the helper's request handling without a real model, in two layers. The first calls handle
 * on a HelperState whose loader builds scripted engines; what those engines were asked lands in
 * one Calls record, which also holds the switches that make a load, a run or the encoding of a
 * reply fail. The second puts such a state behind a pair of pipes, with serve running on its own
 * thread, so that framing, reply order and exit statuses are seen from the peer's side. Loader and
 * engines hold the Calls record by reference, so a test declares it before the state and the state
 * before the ServedHelper.
 */
#include "core/EngineHelper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/EngineHelperError.h"
#include "core/EngineRequest.h"
#include "core/Wire.h"
#include "engine/Core/Text/SamplingSeed.h"
#include "platform/foundation/json/Json.h"

using namespace quindle;
using core::EngineHelper::HelperState;
using ::testing::HasSubstr;

namespace {

// User-visible texts are compared in German, the source language; fixed before the first T().
[[maybe_unused]] const bool kGerman = [] { return ::setenv("LANGUAGE", "de", 1) == 0; }();

}  // namespace

namespace {

// What the scripted engine saw, shared by all engines one state loads.
struct Calls {
  // Counts attempts, not successes: the loader increments it before it may throw, so a failed load
  // and its retry give 2.
  int loads = 0;
  // One entry per load attempt, at the same index as the entry in warms.
  std::vector<std::optional<engine::ModelComputeOptions>> computes;
  std::vector<bool> warms;
  std::vector<std::size_t> transcribedSamples;
  std::vector<std::optional<engine::DecodingOptions>> options;
  float warmPeak = 0;
  bool failLoad = false;
  bool failRun = false;
  // Puts a NaN into an otherwise good result. The run itself succeeds, and the trouble starts only
  // when the reply is turned into JSON.
  bool nan = false;
};

// Stands in for the speech engine behind LocalEngine. It reads the switches through the reference
// on each call, so a test can flip one between two requests and the engine already loaded obeys
// it.
class ScriptedKit final : public core::EngineKit {
 public:
  explicit ScriptedKit(Calls& calls) : calls_(calls) {}
  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>& options) override {
    // Recorded before the failure switch is looked at, so a run that throws still leaves its
    // trace.
    calls_.transcribedSamples.push_back(samples.size());
    calls_.options.push_back(options);
    if (calls_.failRun) throw std::runtime_error("decoder exploded");
    engine::TranscriptionResult r;
    // The text carries the sample count, so a reply shows that the audio arrived whole: 480
    // samples give "text of 480".
    r.text = "text of " + std::to_string(samples.size());
    if (calls_.nan) r.seekTime = std::numeric_limits<float>::quiet_NaN();
    return {r};
  }
  std::map<std::string, float> detectLanguage(std::span<const float>) override { return {{"de", -0.1f}}; }

 private:
  Calls& calls_;
};

// A state whose loader builds scripted engines; warm-up goes through LocalEngine's own path only for
// the real loader, so the scripted loader records what it was asked.
HelperState scriptedState(Calls& calls) {
  // The loader captures the record by reference and writes down the request before it checks
  // failLoad, so a failed load can be examined too.
  return HelperState(std::nullopt, [&calls](const std::optional<engine::ModelComputeOptions>& compute, bool warm) {
    ++calls.loads;
    calls.computes.push_back(compute);
    calls.warms.push_back(warm);
    if (calls.failLoad) throw std::runtime_error("model folder is unreadable");
    return std::make_unique<core::LocalEngine>(std::make_unique<ScriptedKit>(calls));
  });
}

// Takes the samples by value so that a test can pass a temporary; the vector lives until handle
// has returned.
core::EngineReply handle(HelperState& state, const std::string& json, std::vector<float> samples = {}) {
  return state.handle(json, samples);
}

}  // namespace

// The test seed's variable: a number fixes the sampler's seed; anything else, or no variable, leaves the
// draws fresh, as in a user's application.
TEST(EngineHelper, OnlyANumberInTheTestSeedVariableFixesTheSamplingSeed) {
  // The null entry is a variable that is not set, as getenv reports it. "-3" is a number in the
  // everyday sense but must be refused, since the seed is unsigned.
  const struct {
    const char* value;
    std::optional<std::uint64_t> seed;
  } cases[] = {{"57", 57}, {nullptr, std::nullopt}, {"", std::nullopt}, {"sieben", std::nullopt}, {"-3", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    // Clears the 57 left by the first case; otherwise the cases that expect no seed would find the
    // earlier one still set.
    quindle::engine::setSamplingSeed(std::nullopt);
    core::EngineHelper::fixSamplingSeed(c.value);
    EXPECT_EQ(quindle::engine::samplingSeed(), c.seed);
  }
  // The seed lives outside the test, so it is cleared again for the tests that follow.
  quindle::engine::setSamplingSeed(std::nullopt);
}

// The cases run from broken JSON through a wrong top-level type and missing fields to wrong types,
// the last one nested inside the options. The load count of 0 at the end shows that a request is
// decoded in full before an engine is touched.
TEST(EngineHelper, UndecodableRequestsAnswerOkFalseAndLoadNothing) {
  Calls calls;
  auto state = scriptedState(calls);
  const char* cases[] = {"",
                         "{",
                         "[]",
                         R"({"fallback":false})",
                         R"({"op":"run"})",
                         R"({"op":7,"fallback":false})",
                         R"({"op":"run","fallback":"no"})",
                         R"({"op":"run","fallback":false,"options":{"task":5}})"};
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    const auto reply = handle(state, json);
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_FALSE(reply.error->empty());
    EXPECT_FALSE(reply.results || reply.probs);
  }
  EXPECT_EQ(calls.loads, 0);
}

// Follows the load count through four requests. The fallback "lang" makes it 1, the main "load"
// makes it 2, and the repeated "load" and the unknown op on the fallback engine find their engines
// present and leave it at 2.
TEST(EngineHelper, OpsLoadTheEngineTheyNameOnce) {
  Calls calls;
  auto state = scriptedState(calls);
  ::testing::internal::CaptureStderr();
  const auto lang = handle(state, R"({"op":"lang","fallback":true})", std::vector<float>(100));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lang.ok);
  EXPECT_EQ(lang.probs, (std::map<std::string, float>{{"de", -0.1f}}));
  EXPECT_FALSE(lang.results.has_value());
  EXPECT_TRUE(state.fallbackLoaded());
  EXPECT_FALSE(state.mainLoaded()) << "a fallback request loads only the fallback engine";
  EXPECT_THAT(log, HasSubstr("engine: fallback engine loaded in "));
  ASSERT_EQ(calls.warms, std::vector<bool>{false});
  // Indexing is sound here because the assertion on warms has shown exactly one load, and the
  // loader fills computes before warms.
  ASSERT_TRUE(calls.computes[0].has_value());
  // The state was given std::nullopt as its first argument, so these units are the helper's own
  // choice for the fallback engine.
  EXPECT_EQ(calls.computes[0]->audioEncoderCompute, engine::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(calls.computes[0]->melCompute, engine::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(calls.computes[0]->prefillCompute, engine::MLComputeUnits::cpuOnly);

  const auto load = handle(state, R"({"op":"load","fallback":false})");
  EXPECT_TRUE(load.ok);
  EXPECT_FALSE(load.results || load.probs || load.error);
  EXPECT_EQ(calls.warms, (std::vector<bool>{false, true})) << "the main engine is warmed up";

  EXPECT_TRUE(handle(state, R"({"op":"load","fallback":false})").ok);
  const auto other =
      handle(state, platform::json::encode(core::EngineRequest{"whatever", true, engine::DecodingOptions{}}));
  EXPECT_TRUE(other.ok);
  EXPECT_FALSE(other.results || other.probs) << "any other op only loads";
  EXPECT_EQ(calls.loads, 2) << "each engine loads once";
}

// The engine gets a value in both cases: null options turn into a default DecodingOptions before
// the call, so the kit need not choose defaults itself.
TEST(EngineHelper, RunUsesTheRequestOptionsOrTheDefaults) {
  Calls calls;
  auto state = scriptedState(calls);
  const auto plain = handle(state, R"({"op":"run","fallback":false,"options":null})", std::vector<float>(480));
  ASSERT_TRUE(plain.ok);
  ASSERT_TRUE(plain.results.has_value());
  ASSERT_EQ(plain.results->size(), 1u);
  EXPECT_EQ(plain.results->at(0).text, "text of 480");
  ASSERT_TRUE(calls.options.back().has_value());
  const engine::DecodingOptions defaults;
  EXPECT_EQ(calls.options.back()->language, defaults.language);
  EXPECT_EQ(calls.options.back()->temperatureFallbackCount, defaults.temperatureFallbackCount);

  engine::DecodingOptions chosen;
  chosen.language = "fr";
  // Travels through JSON and back, hence the comparison with a float tolerance below.
  chosen.temperature = 0.4f;
  core::EngineRequest request{"run", false, chosen};
  ASSERT_TRUE(handle(state, platform::json::encode(request), std::vector<float>(3)).ok);
  EXPECT_EQ(calls.options.back()->language, "fr");
  EXPECT_FLOAT_EQ(calls.options.back()->temperature, 0.4f);
}

// Two failures with different results. A load that throws leaves no engine behind, so the next
// request loads again; a run that throws leaves the loaded engine in place. In both cases the
// exception's text becomes the reply's error.
TEST(EngineHelper, FailuresBecomeRepliesAndLoadsAreRetried) {
  Calls calls;
  calls.failLoad = true;
  auto state = scriptedState(calls);
  auto reply = handle(state, R"({"op":"run","fallback":false})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "model folder is unreadable");
  EXPECT_FALSE(state.mainLoaded());

  calls.failLoad = false;
  calls.failRun = true;
  reply = handle(state, R"({"op":"run","fallback":false})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "decoder exploded");
  EXPECT_TRUE(state.mainLoaded()) << "a failed run keeps the engine";
  EXPECT_EQ(calls.loads, 2) << "the failed load was tried again";
}

TEST(EngineHelper, WithoutAModelEveryEngineRequestAnswersModelMissing) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto empty = std::filesystem::temp_directory_path() / ("quindle-nomodel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
  bool factoryCalled = false;
  // Uses the constructor with a variant and a kit factory, so the helper's own loader runs,
  // including its look for the model folder.
  HelperState state("openai_whisper-large-v3_turbo", std::nullopt, [&](const core::EngineKitConfig&) {
    factoryCalled = true;
    return std::unique_ptr<core::EngineKit>();
  });
  for (const char* json : {R"({"op":"load","fallback":false})", R"({"op":"lang","fallback":true})"}) {
    SCOPED_TRACE(json);
    const auto reply = handle(state, json);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Das Sprachmodell ist noch nicht geladen.");
  }
  // The missing model has to be noticed before the factory is asked; this one would hand back a
  // null engine.
  EXPECT_FALSE(factoryCalled);
  std::filesystem::remove_all(empty);
}

namespace {

// Runs serve() on a pair of pipes in a thread; the test writes requests and reads replies.
class ServedHelper {
 public:
  // Requests go into in_[1] and are read by serve from in_[0]; replies go into out_[1] and are
  // read from out_[0]. The thread closes out_[1] once serve returns, so a test still waiting for a
  // reply sees the end of the stream instead of blocking. The lambda is the footprint source,
  // fixed at 42.5 so that replies can be compared exactly.
  explicit ServedHelper(HelperState& state) {
    if (::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this, &state] {
      status_ = core::EngineHelper::serve(in_[0], out_[1], state, [] { return 42.5; });
      ::close(out_[1]);
    });
  }
  // The order matters: closing the input is what lets serve return, and without it the join could
  // wait forever. The read ends are closed only after the join, because serve reads from in_[0]
  // until then.
  ~ServedHelper() {
    closeInput();
    if (thread_.joinable()) thread_.join();
    ::close(in_[0]);
    ::close(out_[0]);
  }
  void send(std::string_view bytes) { ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  core::Wire::Frame reply() { return core::Wire::readFrame(out_[0]); }
  void closeInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    // Marks the end as closed, so the destructor's second call does nothing. Closing the old
    // number again could hit a descriptor opened since.
    in_[1] = -1;
  }
  void closeReplies() {
    ::close(out_[0]);
    // Keeps out_[0] a valid descriptor for the destructor to close, while the pipe itself has no
    // reader left and a write into it fails.
    out_[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  // Waits for serve to end, so call it once and only when something has made serve stop. The join
  // also makes the thread's write to status_ visible here.
  int status() {
    thread_.join();
    return status_;
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::thread thread_;
  int status_ = -1;
};

}  // namespace

TEST(EngineHelperServe, AnswersEachFrameInOrderWithFootprintAndEndsWithItsInput) {
  Calls calls;
  auto state = scriptedState(calls);
  ServedHelper helper(state);
  const std::vector<float> samples(1000, 0.5f);
  // All three frames go out in one write, so the helper has to split them by their lengths. The
  // middle one has no JSON at all and must cost only its own reply, not the stream.
  helper.send(core::Wire::encode(R"({"op":"run","fallback":false})", samples) + core::Wire::encode("", {}) +
              core::Wire::encode(R"({"op":"load","fallback":false})", {}));
  const auto run = helper.reply();
  EXPECT_TRUE(run.samples.empty()) << "replies carry no audio";
  const auto decoded = platform::json::decode<core::EngineReply>(run.json);
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.footprintMB, 42.5);
  EXPECT_EQ(decoded.results->at(0).text, "text of 1000");
  EXPECT_FALSE(platform::json::decode<core::EngineReply>(helper.reply().json).ok) << "J = 0";
  // Comparing parsed values ignores key order but still fails if an absent field were written as
  // null.
  const auto load = platform::json::parse(helper.reply().json);
  EXPECT_EQ(load, platform::json::parse(R"({"ok":true,"footprintMB":42.5})"));
  helper.closeInput();
  EXPECT_EQ(helper.status(), core::EngineHelper::kExitInputEnded);
}

TEST(EngineHelperServe, EndsCleanlyOnBadStreams) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The byte strings carry explicit sizes because they contain zero bytes. Lengths are four bytes,
  // lowest first: 00 00 00 80 is 2^31. The last case has a whole two-byte JSON text, "{}",
  // followed by an audio count that promises far more than arrives.
  const Case cases[] = {
      {"nothing", ""},
      {"half a length", std::string("\x05\x00", 2)},
      {"length 2^32-1 then end", std::string("\xff\xff\xff\xff{}", 6)},
      {"length 2^31 then end", std::string("\x00\x00\x00\x80{}", 6)},
      {"audio count 2^32-1 then end", std::string("\x02\x00\x00\x00{}\xff\xff\xff\xff", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    auto state = scriptedState(calls);
    ServedHelper helper(state);
    helper.send(c.bytes);
    helper.closeInput();
    EXPECT_EQ(helper.status(), core::EngineHelper::kExitInputEnded);
    // A frame cut short is dropped, not handled with the part that did arrive.
    EXPECT_EQ(calls.loads, 0);
  }
}

TEST(EngineHelperServe, UnencodableReplyEndsWithStatus3) {
  Calls calls;
  calls.nan = true;
  auto state = scriptedState(calls);
  ServedHelper helper(state);
  helper.send(core::Wire::encode(R"({"op":"run","fallback":false})", std::vector<float>(4)));
  // The input is still open here, so serve has to end by itself for the join to return.
  EXPECT_EQ(helper.status(), core::EngineHelper::kExitUnencodable);
  // The thread has closed the write end by now, so the read meets the end of the stream rather
  // than waiting.
  EXPECT_THROW((void)helper.reply(), core::EngineHelperError) << "nothing was written";
}

TEST(EngineHelperServe, UnwritableReplyEndsWithStatus0) {
  Calls calls;
  auto state = scriptedState(calls);
  ServedHelper helper(state);
  // Must come before the request. With a reader still present the short reply would fit into the
  // pipe's buffer and the write would succeed.
  helper.closeReplies();
  helper.send(core::Wire::encode(R"({"op":"load","fallback":false})", {}));
  // A reader that has gone counts like an input that has ended. The request pipe is still open, so
  // it is the failed write that stops serve.
  EXPECT_EQ(helper.status(), core::EngineHelper::kExitInputEnded);
}
