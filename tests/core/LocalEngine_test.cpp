// Loading the engine of one process from the variant's model folder, with and without warm-up.
#include "core/LocalEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "core/TranscriberError.h"
#include "tests/support/ScriptedSpeechEngine.h"

using namespace quindle;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kVariant = "openai_whisper-large-v3_turbo";

// Remembers how it was built and what it was asked.
struct Seen {
  // Stays empty until the factory is called, which is how a test can tell that nothing was built.
  std::optional<core::EngineKitConfig> config;
  // One entry per transcribe() call, including those that come through warmUp(); options grows in
  // step with it.
  std::vector<std::vector<float>> samples;
  std::vector<std::optional<engine::DecodingOptions>> options;
  int warmUps = 0;  // of the calls above, those through the warm-up entry
  std::optional<std::thread::id> warmUpThread;
  // Makes transcribe() throw, but only after the call has been recorded.
  bool failRun = false;
};

// Keeps a reference to the caller's Seen, because the engine owns the kit and the test has no
// other way to look inside. The Seen must outlive the engine.
class RecordingKit final : public core::EngineKit {
 public:
  explicit RecordingKit(Seen& seen) : seen_(seen) {}
  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>& options) override {
    seen_.samples.emplace_back(samples.begin(), samples.end());
    seen_.options.push_back(options);
    if (seen_.failRun) throw std::runtime_error("warm-up failed");
    return {};
  }
  // Gives a fixed answer and records nothing, so language queries do not disturb the count of
  // transcribe() calls.
  std::map<std::string, float> detectLanguage(std::span<const float>) override { return {{"en", -0.5f}}; }
  // Goes on through transcribe(), so one warm-up adds one entry to samples and raises warmUps by
  // one. When both counts are 1, the single run was the warm-up.
  void warmUp(std::span<const float> samples, const engine::DecodingOptions& options) override {
    ++seen_.warmUps;
    seen_.warmUpThread = std::this_thread::get_id();
    (void)transcribe(samples, options);
  }

 private:
  Seen& seen_;
};

// The returned factory captures seen by reference, so it must not be used after that object is
// gone.
core::EngineKitFactory recordingFactory(Seen& seen) {
  return [&seen](const core::EngineKitConfig& config) {
    seen.config = config;
    return std::make_unique<RecordingKit>(seen);
  };
}

}  // namespace

TEST(LocalEngine, LoadsFromTheModelFolderAndWarmsUpOnTwoSecondsOfFaintNoise) {
  // Both rounds share every expectation below: a warm-up that throws must not reach the caller,
  // and the engine must answer as usual afterwards.
  for (const bool failRun : {false, true}) {
    SCOPED_TRACE(failRun ? "failing warm-up" : "warm-up");
    testsupport::ModelHome home;
    Seen seen;
    seen.failRun = failRun;
    const auto compute = engine::ModelComputeOptions(engine::MLComputeUnits::cpuOnly, engine::MLComputeUnits::cpuOnly,
                                                     engine::MLComputeUnits::cpuOnly, engine::MLComputeUnits::cpuOnly);
    ::testing::internal::CaptureStderr();
    const auto engine = core::LocalEngine::load(kVariant, compute, true, recordingFactory(seen));
    ASSERT_NE(engine, nullptr);
    // Ready once built; the warm-up comes before the first use, on the thread that uses the engine: what it
    // prepares per thread is then that thread's.
    EXPECT_EQ(seen.warmUps, 0);
    // This first use triggers the warm-up and then returns its own answer. The query itself leaves
    // no entry in samples, so the single entry checked below belongs to the warm-up.
    EXPECT_EQ(engine->languageProbs(std::vector<float>(16000, 0.0f)), (std::map<std::string, float>{{"en", -0.5f}}));
    EXPECT_EQ(seen.warmUpThread, std::this_thread::get_id());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(seen.config.has_value());
    EXPECT_EQ(seen.config->modelFolder, home.modelFolder());
    EXPECT_EQ(seen.config->tokenizerFolder, home.root() / "Tarnwick");
    ASSERT_TRUE(seen.config->computeOptions.has_value());
    EXPECT_EQ(seen.config->computeOptions->audioEncoderCompute, engine::MLComputeUnits::cpuOnly);

    ASSERT_EQ(seen.samples.size(), 1u);
    EXPECT_EQ(seen.warmUps, 1) << "the engine's own warm-up entry, which may spare work a transcript needs";
    const auto& noise = seen.samples[0];
    // Two seconds at the 16000 samples per second that Whisper models take.
    EXPECT_EQ(noise.size(), 32000u);
    EXPECT_TRUE(std::all_of(noise.begin(), noise.end(), [](float s) { return std::fabs(s) <= 0.01f; }));
    EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [](float s) { return s != 0.0f; })) << "noise, not silence";
    ASSERT_TRUE(seen.options[0].has_value());
    EXPECT_EQ(*seen.options[0], engine::DecodingOptions({.language = "de"}));
    // The match stops before the duration, which differs from run to run. The line is also
    // expected when the warm-up failed.
    EXPECT_THAT(log, HasSubstr("engine: model loaded and warmed up (warm-up "));
    EXPECT_EQ(engine->languageProbs(noise), (std::map<std::string, float>{{"en", -0.5f}}));
  }
}

TEST(LocalEngine, WithoutWarmUpNothingIsTranscribedOrLogged) {
  testsupport::ModelHome home;
  Seen seen;
  ::testing::internal::CaptureStderr();
  const auto engine = core::LocalEngine::load(kVariant, std::nullopt, false, recordingFactory(seen));
  // The capture ends right after loading, so this covers load() alone and not a later use of the
  // engine.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(seen.samples.empty());
  EXPECT_FALSE(seen.config->computeOptions.has_value()) << "absent compute units stay absent";
}

TEST(LocalEngine, FailsAsModelMissingOrWithTheFactorysError) {
  {
    testsupport::ModelHome empty(kVariant, false);
    Seen seen;
    EXPECT_THROW((void)core::LocalEngine::load(kVariant, std::nullopt, true, recordingFactory(seen)),
                 core::TranscriberError);
    // The check for a model comes before the factory call, so a missing model never costs a build
    // attempt.
    EXPECT_FALSE(seen.config.has_value()) << "nothing is built without a model";
  }
  testsupport::ModelHome home;
  // Stands for a model that is present but cannot be built. The factory's error must come out of
  // load() itself, even with warm-up requested, and not wait for the first use.
  const core::EngineKitFactory broken = [](const core::EngineKitConfig&) -> std::unique_ptr<core::EngineKit> {
    throw std::runtime_error("TextDecoder.mlmodelc is damaged");
  };
  try {
    (void)core::LocalEngine::load(kVariant, std::nullopt, true, broken);
    FAIL() << "a broken model loads nothing";
  } catch (const std::runtime_error& e) {
    // The text is compared because the exception type alone would not show that the factory's own
    // message came through unchanged.
    EXPECT_STREQ(e.what(), "TextDecoder.mlmodelc is damaged");
  }
}
