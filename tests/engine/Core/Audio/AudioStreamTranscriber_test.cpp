/*
 * Drives the stream transcriber without a microphone or a trained model. A fake source holds
 * samples and energies that the tests append, and a scripted subclass replaces the decoding pass
 * with prepared segment lists. A turn compares the captured audio with the mark of the last pass,
 * runs a pass if enough is new, and sorts the segments into confirmed and unconfirmed ones, which
 * the tests read back through the state. Most tests call the turn directly on their own thread;
 * the live session test runs the blocking loop on a second thread and must stop it before joining.
 */
#include "engine/Core/Audio/AudioStreamTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "engine/Core/Text/SegmentSeeker.h"
#include "engine/Core/Tokenizer/TokenizerLoader.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::engine {
namespace {

using ::testing::ElementsAre;

// An audio source whose captured samples and energies the test sets.
class FakeAudioSource : public AudioProcessing {
 public:
  PcmBuffer loadAudio(const std::string&, std::optional<double>, std::optional<double>,
                      std::optional<std::uint32_t>) const override {
    throw std::runtime_error("no files here");
  }
  std::vector<AudioLoadResult> loadAudio(const std::vector<std::string>&) const override { return {}; }
  std::vector<float> audioSamples() const override {
    // The live test captures on one thread while the session loop reads on another, so readers get
    // a copy made under the lock.
    std::lock_guard lock(mutex_);
    return samples_;
  }
  void purgeAudioSamples(int) override {}
  std::vector<float> relativeEnergy() const override {
    std::lock_guard lock(mutex_);
    return energy_;
  }
  int relativeEnergyWindow() const override { return 20; }
  void setRelativeEnergyWindow(int) override {}
  // Only stores the callback and counts the call. Until a session has started, `capture` fills the
  // buffers without notifying anyone.
  void startRecordingLive(std::optional<DeviceID>, AudioBufferCallback callback) override {
    std::lock_guard lock(mutex_);
    ++starts;
    callback_ = std::move(callback);
  }
  void pauseRecording() override {}
  void stopRecording() override { ++stops; }
  void resumeRecordingLive(std::optional<DeviceID>, AudioBufferCallback) override {}

  // Appends `count` samples with one energy value, as one captured buffer would.
  void capture(std::size_t count, float energy) {
    AudioBufferCallback callback;
    {
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), count, 0.1f);
      energy_.push_back(energy);
      // The callback is copied under the lock but called after it is released. It may ask this
      // source for its energies, and locking the same non-recursive mutex again would deadlock.
      callback = callback_;
    }
    if (callback) callback(std::vector<float>(count, 0.1f));
  }

  // Atomic because starting and stopping can happen on different threads, and `stopRecording`
  // takes no lock.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::vector<float> energy_;
  AudioBufferCallback callback_;
};

// Builds a three-second segment. Without a given text the end time becomes the text, so segments
// with different ends also differ in wording.
TranscriptionSegment segmentEnding(float end, std::string text = "") {
  TranscriptionSegment s;
  s.start = end - 3.0f;
  s.end = end;
  s.text = text.empty() ? "ends at " + std::to_string(end) : std::move(text);
  return s;
}

std::shared_ptr<const WhisperTokenizer> fixtureTokenizer() {
  quindle::testing::TempDir dir;
  testsupport::writeTokenizerFolder(dir.path(), {});
  // Loading happens while the local directory object still exists; its files are not needed by the
  // test after that.
  return tokenizerFromFolder(dir.path());
}

// The stream transcriber with its window-loop pass scripted: each pass answers the next scripted list of
// segments and notes where decoding would begin.
class ScriptedStream : public AudioStreamTranscriber {
 public:
  // The default-constructed model parts only satisfy the base constructor, since the scripted pass
  // uses none of them. `required` is the number of trailing segments held back from confirmation.
  ScriptedStream(std::shared_ptr<FakeAudioSource> source, int required, bool useVAD, StateChangeCallback callback = {})
      : AudioStreamTranscriber(std::make_shared<AudioEncoder>(), std::make_shared<FeatureExtractor>(),
                               std::make_shared<SegmentSeeker>(), std::make_shared<TextDecoder>(), fixtureTokenizer(),
                               std::move(source), DecodingOptions{}, required, 0.3f, 20, useVAD, std::move(callback)) {}

  // Each pass takes one list from the front. Once the script is used up, a pass returns no
  // segments.
  std::deque<std::vector<TranscriptionSegment>> script;
  std::vector<float> decodedFrom;
  std::vector<std::size_t> passSizes;

  using AudioStreamTranscriber::drainReports;
  using AudioStreamTranscriber::onProgressCallback;
  using AudioStreamTranscriber::transcribeCurrentBuffer;

 protected:
  TranscriptionResult transcribeAudioSamples(const std::vector<float>& samples) override {
    // Read before this pass's result is applied, so it shows the confirmed end left by the earlier
    // passes.
    decodedFrom.push_back(state().lastConfirmedSegmentEndSeconds);
    passSizes.push_back(samples.size());
    TranscriptionResult result;
    if (!script.empty()) {
      result.segments = script.front();
      script.pop_front();
    }
    return result;
  }
};

std::vector<float> endsOf(const std::vector<TranscriptionSegment>& segments) {
  std::vector<float> out;
  for (const auto& s : segments) out.push_back(s.end);
  return out;
}

TEST(AudioStreamTranscriber, MoreThanOneSecondOfNewAudioStartsAPass) {
  auto source = std::make_shared<FakeAudioSource>();
  ScriptedStream stream(source, 2, false);
  source->capture(16000, 0.9f);
  stream.transcribeCurrentBuffer();
  EXPECT_TRUE(stream.passSizes.empty()) << "exactly one second is not enough";
  EXPECT_EQ(stream.state().currentText, "Waiting for speech...");
  // One sample more brings the new audio to 16,001, which passes the strict limit.
  source->capture(1, 0.9f);
  stream.transcribeCurrentBuffer();
  // A pass receives the whole buffer, not just the new part.
  EXPECT_THAT(stream.passSizes, ElementsAre(16001u));
  EXPECT_EQ(stream.state().lastBufferSize, 16001);
}

TEST(AudioStreamTranscriber, TrailingSegmentsStayUnconfirmed) {
  auto source = std::make_shared<FakeAudioSource>();
  ScriptedStream stream(source, 2, false);
  const std::vector<TranscriptionSegment> five{segmentEnding(3), segmentEnding(6), segmentEnding(9), segmentEnding(12),
                                               segmentEnding(15)};
  // With two segments held back, the first pass confirms 5 - 2 = 3 of them. The second has only
  // two, so none is left to confirm. In the third, the one candidate ends at 6 s, before the
  // confirmed end of 9 s, and is discarded.
  stream.script = {
      five, {segmentEnding(12), segmentEnding(15)}, {segmentEnding(6), segmentEnding(20), segmentEnding(24)}};

  source->capture(16 * 16000, 0.9f);  // 16 s, as long as the segments reach
  stream.transcribeCurrentBuffer();
  auto state = stream.state();
  EXPECT_THAT(endsOf(state.confirmedSegments), ElementsAre(3, 6, 9));
  EXPECT_THAT(endsOf(state.unconfirmedSegments), ElementsAre(12, 15));
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 9.0f);

  // 20,000 samples are 1.25 s, just enough new audio for another pass.
  source->capture(20000, 0.9f);
  stream.transcribeCurrentBuffer();
  state = stream.state();
  EXPECT_THAT(endsOf(state.confirmedSegments), ElementsAre(3, 6, 9)) << "exactly two segments confirm nothing";
  EXPECT_THAT(endsOf(state.unconfirmedSegments), ElementsAre(12, 15));

  source->capture(20000, 0.9f);
  stream.transcribeCurrentBuffer();
  state = stream.state();
  EXPECT_THAT(endsOf(state.confirmedSegments), ElementsAre(3, 6, 9)) << "old text ending before 9 s is dropped";
  EXPECT_THAT(endsOf(state.unconfirmedSegments), ElementsAre(20, 24));
  EXPECT_THAT(stream.decodedFrom, ElementsAre(0.0f, 9.0f, 9.0f)) << "each pass decodes from the last confirmed end";
}

TEST(AudioStreamTranscriber, AConfirmedEndNeverPassesTheCapturedAudio) {
  auto source = std::make_shared<FakeAudioSource>();
  ScriptedStream stream(source, 0, false);
  // Nothing is held back here, so both segments of the first pass are confirmed, although the
  // second claims to end at 39.4 s. If the mark followed that claim, the later segment ending at
  // 4.5 s would count as old and be lost.
  stream.script = {{segmentEnding(3), segmentEnding(39.4f)}, {segmentEnding(4.5f)}};
  source->capture(64000, 0.9f);
  stream.transcribeCurrentBuffer();
  EXPECT_EQ(stream.state().lastConfirmedSegmentEndSeconds, 4.0f) << "the end of the 4 s captured";
  // The buffer now holds 88,000 samples, or 5.5 s, so an end at 4.5 s lies within it.
  source->capture(24000, 0.9f);
  stream.transcribeCurrentBuffer();
  EXPECT_THAT(stream.decodedFrom, ElementsAre(0.0f, 4.0f));
  // Only the mark is capped; the segment keeps its own end of 39.4 s.
  EXPECT_THAT(endsOf(stream.state().confirmedSegments), ElementsAre(3, 39.4f, 4.5f));
}

TEST(AudioStreamTranscriber, SilenceKeepsTheBufferMarkWhereItWas) {
  auto source = std::make_shared<FakeAudioSource>();
  ScriptedStream stream(source, 1, true);
  // Three seconds of new audio are enough for a pass, so it is the zero energy that prevents one.
  for (int i = 0; i < 30; ++i) source->capture(1600, 0.0f);
  stream.transcribeCurrentBuffer();
  stream.transcribeCurrentBuffer();
  EXPECT_TRUE(stream.passSizes.empty());
  EXPECT_EQ(stream.state().lastBufferSize, 0) << "the next turn judges all audio since the last pass again";
  EXPECT_EQ(stream.state().currentText, "Waiting for speech...");
  // The voice test leaves out the newest ten buffers of a long stretch, so speech is followed by a pause.
  for (int i = 0; i < 10; ++i) source->capture(1600, 0.9f);
  for (int i = 0; i < 10; ++i) source->capture(1600, 0.0f);
  stream.transcribeCurrentBuffer();
  // The 30 silent, 10 loud and 10 silent buffers make 50 × 1,600 = 80,000 samples. The loud ones
  // sit just before the newest ten, where the voice test can see them.
  EXPECT_THAT(stream.passSizes, ElementsAre(80000u));
}

TEST(AudioStreamTranscriber, ProgressReportsTrackTheWindowText) {
  auto source = std::make_shared<FakeAudioSource>();
  ScriptedStream stream(source, 1, false);
  // Builds a report from the two values that this test varies: the window text and the fallback
  // count.
  const auto report = [](std::string text, double fallbacks) {
    TranscriptionProgress p;
    p.text = std::move(text);
    p.timings.totalDecodingFallbacks = fallbacks;
    return p;
  };
  stream.onProgressCallback(report("Hello there", 0));
  stream.onProgressCallback(report("Next", 0));  // a new window: the old text is kept
  stream.onProgressCallback(report("Nex", 1));   // a fallback restarted the window: nothing kept
  // Longer than "Nex" with the same fallback count, so it is the same window growing and simply
  // replaces the current text.
  stream.onProgressCallback(report("Nexts", 1));
  const auto state = stream.state();
  EXPECT_THAT(state.unconfirmedText, ElementsAre("Hello there"));
  EXPECT_EQ(state.currentText, "Nexts");
  EXPECT_EQ(state.currentFallbacks, 1);
}

TEST(AudioStreamTranscriber, EarlyStopAnswersOnlyFalseOrNothing) {
  DecodingOptions noThreshold;
  // Clearing both thresholds leaves the token count against the check window as the only
  // condition: 25 tokens exceed 20 but not 25.
  noThreshold.compressionRatioThreshold.reset();
  noThreshold.logProbThreshold.reset();
  TranscriptionProgress p;
  for (int i = 0; i < 25; ++i) p.tokens.push_back(1000 + i);
  EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(p, noThreshold, 20), false)
      << "without a threshold any ratio above 0 stops";
  EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(p, noThreshold, 25), std::nullopt) << "not longer than the window";

  DecodingOptions defaults;
  EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(p, defaults, 20), std::nullopt) << "varied tokens compress badly";
  TranscriptionProgress repetitive;
  // Sixty equal tokens compress very well, which puts the ratio above the default threshold.
  repetitive.tokens.assign(60, 1234);
  EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(repetitive, defaults, 50), false);
  // With no tokens the repetition check cannot apply, so only the average log probability decides.
  // The default limit lies between -2.0 and -0.5.
  TranscriptionProgress unsure;
  unsure.avgLogprob = -2.0f;
  EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(unsure, defaults, 20), false);
  unsure.avgLogprob = -0.5f;
  EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(unsure, defaults, 20), std::nullopt);
}

TEST(AudioStreamTranscriber, RefusedPermissionStartsNothing) {
  auto source = std::make_shared<FakeAudioSource>();
  int changes = 0;
  ScriptedStream stream(source, 1, false, [&](const auto&, const auto&) { ++changes; });
  // Replaces the permission request. A refusal makes the start return at once, so this test needs
  // no second thread.
  stream.requestRecordPermission = [] { return false; };
  stream.startStreamTranscription();
  EXPECT_EQ(source->starts, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(stream.state().isRecording);
}

TEST(AudioStreamTranscriber, ALiveSessionConfirmsAsAudioArrivesAndStops) {
  auto source = std::make_shared<FakeAudioSource>();
  // Atomic because the callback may run on a thread other than the test's.
  std::atomic<int> changes{0};
  ScriptedStream stream(source, 1, false, [&](const auto&, const auto&) { ++changes; });
  // One segment is held back. The first pass confirms 3 and keeps 6 waiting; the second confirms 6
  // and 9 and keeps 12.
  stream.script = {{segmentEnding(3), segmentEnding(6)}, {segmentEnding(6), segmentEnding(9), segmentEnding(12)}};
  // Starting blocks for as long as the session runs, so it needs its own thread.
  std::thread loop([&] { stream.startStreamTranscription(); });
  while (!stream.state().isRecording) std::this_thread::yield();
  // This call must return immediately, or the test thread would be stuck in a loop of its own.
  stream.startStreamTranscription();  // a second start while recording does nothing
  source->capture(20000, 0.9f);
  const auto waitForPasses = [&](std::size_t n) {
    // Polls the buffer mark for at most 500 × 10 ms, about five seconds, so a pass that never
    // comes ends in failed checks instead of an endless wait.
    for (int i = 0; i < 500 && stream.state().lastBufferSize < static_cast<int>(20000 * n); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  waitForPasses(1);
  source->capture(20000, 0.9f);
  waitForPasses(2);
  // The wait above watches only the buffer mark; the pause leaves time for the rest of the pass to
  // reach the state.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stopping ends the loop on the other thread, without which the join would never return.
  stream.stopStreamTranscription();
  loop.join();
  stream.drainReports();

  const auto state = stream.state();
  EXPECT_EQ(source->starts, 1);
  EXPECT_EQ(source->stops, 1);
  EXPECT_FALSE(state.isRecording);
  EXPECT_THAT(endsOf(state.confirmedSegments), ElementsAre(3, 6, 9));
  EXPECT_THAT(endsOf(state.unconfirmedSegments), ElementsAre(12));
  EXPECT_EQ(state.bufferEnergy, std::vector<float>({0.9f, 0.9f})) << "every captured buffer updates the energy";
  EXPECT_GT(changes, 0);
}

}  // namespace
}  // namespace quindle::engine
