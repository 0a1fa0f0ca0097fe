// Microphone capture for dictation: records a sound-server source at its own rate and channel count in
// blocks of 4096 frames, converts each block to 16 kHz mono with one AudioConverter that carries its
// filter state from block to block (never flushed in between, so block joins are seamless), and appends
// the samples and the block's RMS to the sink.
//
// start(), stop() and the destructor belong to the main thread; blocks are converted on the sound
// server's thread, which touches nothing of the recorder but the sink and its own converter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio/Recorder.h"

namespace quindle::platform::media {
class SoundServer;
class AudioCapture;
}  // namespace quindle::platform::media

namespace quindle::app {

class AudioRecorder final : public Recorder {
 public:
  static constexpr std::uint32_t kBlockFrames = 4096;
  static constexpr int kTargetRate = 16000;

  // Which input to record: the server (empty: the session's) and the source (none: the server's default
  // at the moment of each start). Tests name a source of their own here instead of changing the default.
  struct Input {
    std::string server;
    std::optional<std::string> source;
  };
  using LogLine = std::function<void(std::string_view)>;

  // Connects at each start, so that a server that was down at one start serves the next. `log` gets one
  // line when the input goes away during a recording (the application log when empty); any thread.
  explicit AudioRecorder(Input input = {}, LogLine log = {});
  ~AudioRecorder() override;
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Throws RecorderError::noInput when there is no such source or it has no channels or rate,
  // RecorderError::noConverter when its format cannot be converted, and the server's MediaError when it
  // cannot be reached or refuses the stream.
  void start() override;
  // Also after the input went away: returns what was captured until then, the last partial block included.
  std::vector<float> stop() override;
  [[nodiscard]] bool isRunning() const override { return capture_ != nullptr; }
  [[nodiscard]] AudioSink& sink() override { return sink_; }

  // Output frames made room for per block of `frames` input frames at `inputRate`: ceil(ratio × frames) + 16.
  [[nodiscard]] static std::uint32_t outputCapacity(double inputRate, std::uint32_t frames);

 private:
  struct Tap;

  Input input_;
  LogLine log_;
  AudioSink sink_;
  std::shared_ptr<platform::media::SoundServer> server_;
  std::unique_ptr<Tap> tap_;                                // used by the server's thread while capturing
  std::unique_ptr<platform::media::AudioCapture> capture_;  // set while running; destroyed before tap_
};

}  // namespace quindle::app
