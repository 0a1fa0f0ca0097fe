// The stream transcriber with the real window loop on the trained checkpoint: recordings arrive in
// 1.5 s pieces, as a microphone would deliver them, and each turn transcribes what has arrived.
#include "engine/Core/Audio/AudioStreamTranscriber.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/Core/Facade/Sonarel.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::engine {
namespace {

// Captured samples the test appends to; nothing is recorded from a device.
class PlaybackSource : public AudioProcessing {
 public:
  PcmBuffer loadAudio(const std::string&, std::optional<double>, std::optional<double>,
                      std::optional<std::uint32_t>) const override {
    throw std::runtime_error("no files here");
  }
  std::vector<AudioLoadResult> loadAudio(const std::vector<std::string>&) const override { return {}; }
  std::vector<float> audioSamples() const override {
    // The samples are copied under the lock, so a caller works on a stable snapshot while `append`
    // may grow the vector.
    std::lock_guard lock(mutex_);
    return samples_;
  }
  // Nothing is ever dropped, so positions in the captured samples stay equal to positions in the
  // test's recording.
  void purgeAudioSamples(int) override {}
  std::vector<float> relativeEnergy() const override {
    std::lock_guard lock(mutex_);
    return energy_;
  }
  int relativeEnergyWindow() const override { return 20; }
  void setRelativeEnergyWindow(int) override {}
  // The test never opens a live session; it appends audio and runs each turn itself.
  void startRecordingLive(std::optional<DeviceID>, AudioBufferCallback) override {}
  void pauseRecording() override {}
  void stopRecording() override {}
  void resumeRecordingLive(std::optional<DeviceID>, AudioBufferCallback) override {}

  void append(std::span<const float> piece) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), piece.begin(), piece.end());
    // One energy value per piece stands in for what a captured buffer would add. Voice detection
    // is switched off in this test, so the value does not decide whether a pass runs.
    energy_.push_back(1.0f);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::vector<float> energy_;
};

// Makes the turn function and the report drain callable from the test, so passes run one at a time
// in a fixed order.
class TurnByTurn : public AudioStreamTranscriber {
 public:
  using AudioStreamTranscriber::AudioStreamTranscriber;
  using AudioStreamTranscriber::drainReports;
  using AudioStreamTranscriber::transcribeCurrentBuffer;
};

TEST(AudioStreamTranscriberTrained, PassesConfirmSegmentsAsTheRecordingGrows) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  testsupport::TempFolder folder;
  // The import has to finish before the engine is built, because the configuration points at this
  // folder and turns downloading off.
  platform::ml::whisper::importCheckpoint(model->root(), folder.path());
  SonarelConfig config;
  config.modelFolder = folder.path().string();
  config.download = false;
  Sonarel engine(config);

  std::vector<float> recording;
  for (const auto& item : model->heldOut()) {
    // The decoding language is fixed to English below, so recordings in other languages would not
    // fit.
    if (item.language != "en") continue;
    const auto audio = model->audio(item);
    recording.insert(recording.end(), audio.begin(), audio.end());
    // Half a second of silence separates the recordings at 16,000 samples per second.
    recording.resize(recording.size() + 8000, 0.0f);
    // The length is checked after a whole item is added, so the last recording is not cut and the
    // total may run past 14 s.
    if (recording.size() > 16000 * 14) break;
  }

  auto source = std::make_shared<PlaybackSource>();
  DecodingOptions options;
  options.language = "en";
  options.temperatureFallbackCount = 0;
  // Guards the flag because state changes may be reported from another thread. Both are declared
  // before the stream, so they outlive the callback that refers to them.
  std::mutex seenMutex;
  bool sawWindowText = false;
  // Zero segments are required to stay unconfirmed, so a pass may confirm everything it finds.
  TurnByTurn stream(engine.audioEncoder, engine.featureExtractor, engine.segmentSeeker, engine.textDecoder,
                    engine.tokenizer, source, options, 0, 0.3f, 20, false,
                    [&](const AudioStreamTranscriber::State&, const AudioStreamTranscriber::State& now) {
                      std::lock_guard lock(seenMutex);
                      sawWindowText |= !now.currentText.empty() && now.currentText != "Waiting for speech...";
                    });

  float lastConfirmedEnd = 0;
  // A full piece of 24,000 samples exceeds the one second of new audio a pass needs. The last
  // piece may be shorter and then waits.
  for (std::size_t at = 0; at < recording.size(); at += 24000) {
    const std::size_t end = std::min(at + 24000, recording.size());
    source->append(std::span<const float>(recording).subspan(at, end - at));
    stream.transcribeCurrentBuffer();
    const auto state = stream.state();
    EXPECT_GE(state.lastConfirmedSegmentEndSeconds, lastConfirmedEnd) << "the confirmed end only rises";
    lastConfirmedEnd = state.lastConfirmedSegmentEndSeconds;
    EXPECT_LE(lastConfirmedEnd, static_cast<float>(end) / 16000.0f) << "never past the audio captured so far";
  }
  // Reports are drained before the final state and the flag are read, so late progress is counted.
  stream.drainReports();

  const auto state = stream.state();
  EXPECT_GT(state.lastBufferSize, static_cast<int>(recording.size()) - 16000) << "a last second is left waiting";
  EXPECT_GE(state.confirmedSegments.size(), 3u) << "later passes go on confirming";
  EXPECT_GT(lastConfirmedEnd, static_cast<float>(recording.size()) / 16000.0f - 3.0f)
      << "confirmation follows the recording to its end";
  std::lock_guard lock(seenMutex);
  EXPECT_TRUE(sawWindowText) << "decoding progress reached the state";
}

}  // namespace
}  // namespace quindle::engine
