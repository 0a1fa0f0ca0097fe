// A connection to the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio service):
// the capture devices it offers, its default one, and recording from a device as mono float samples at a
// chosen rate, converted by the server.
//
// Thread rules: a SoundServer may be used from any thread; its calls are serialised internally. A
// capture's callback runs on the server connection's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quindle::platform::media {

struct CaptureDevice {
  std::uint32_t index = 0;  // the server's identifier of the source
  std::string name;         // the server's name of the source, used to record from it
  std::string description;  // the name people read, such as "Built-in Audio Analog Stereo"
  std::uint32_t channelCount = 0;
  std::uint32_t sampleRate = 0;  // the source's own rate
  bool isMonitor = false;        // records what a playback device plays, not a microphone
};

class AudioCapture;

class SoundServer : public std::enable_shared_from_this<SoundServer> {
 public:
  // Connects to the server at `address` (a PulseAudio server string such as "unix:/run/…/native"), or
  // with an empty address to the one the environment names (PULSE_SERVER) or the session's default.
  // Throws MediaError when no server can be reached.
  [[nodiscard]] static std::shared_ptr<SoundServer> connect(const std::string& address = {});
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Every source of the server, in the server's order. Throws MediaError when the server fails.
  [[nodiscard]] std::vector<CaptureDevice> captureDevices();
  // The server's default source, absent when it has none (or names one that does not exist).
  [[nodiscard]] std::optional<CaptureDevice> defaultCaptureDevice();
  // The source that hears what the default playback device (sink) plays: its monitor. Absent when the
  // server has no default sink or that sink has no monitor. Throws MediaError when the server fails.
  [[nodiscard]] std::optional<CaptureDevice> defaultSinkMonitor();
  // The source of that name, absent when the server has none.
  [[nodiscard]] std::optional<CaptureDevice> captureDevice(const std::string& name);

  using Callback = std::function<void(std::span<const float>)>;
  // Starts recording from the source named `sourceName` as one channel of 32-bit float samples at
  // `sampleRate`, and calls `callback` with every `bufferFrames` samples, in order. Throws MediaError
  // when the stream cannot be started.
  [[nodiscard]] std::unique_ptr<AudioCapture> record(const std::string& sourceName, std::uint32_t sampleRate,
                                                     std::uint32_t bufferFrames, Callback callback);

  struct Format {
    std::uint32_t sampleRate = 0;
    std::uint32_t channelCount = 0;
  };
  // Called once, on the connection's thread, when the source goes away or the server drops the stream;
  // with the server's reason. No buffer is delivered after it.
  using EndCallback = std::function<void(const std::string& reason)>;
  // Records from the source as it is: `format` (normally the source's own rate and channel count) as
  // interleaved 32-bit float frames, `bufferFrames` frames per call. The stream stays on this source:
  // when the source disappears the recording ends (onEnd) instead of moving to another device.
  [[nodiscard]] std::unique_ptr<AudioCapture> record(const std::string& sourceName, Format format,
                                                     std::uint32_t bufferFrames, Callback callback, EndCallback onEnd);

  struct Impl;

 private:
  explicit SoundServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class AudioCapture;
};

// One running recording. Destroying it stops the recording; after the destructor returns the callback
// is not running and is never called again. Not thread-safe: one owner drives it.
class AudioCapture {
 public:
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Suspends delivery; samples already collected toward the next buffer are kept.
  void pause();
  // Delivers again after a pause.
  void resume();
  // Hands the frames collected toward the next buffer to the callback now, as a shorter buffer, on the
  // calling thread (the connection's thread is held off meanwhile); nothing when none are waiting. Lets a
  // recording that ends keep its last fraction of a buffer.
  void deliverPending();
  [[nodiscard]] const std::string& sourceName() const;

  struct Impl;
  explicit AudioCapture(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quindle::platform::media
