// Records one meeting: the microphone and the sound the computer plays (the default playback device's
// monitor), each converted to 16 kHz mono and written to a file of its own in the meeting's folder,
// "mikrofon.caf" and "systemton.caf"; stop() closes both and mixes them into "meeting.caf".
//
// Both sources come from the desktop's sound server and deliver blocks of 4096 frames on the server's
// thread: the microphone in its own format, converted there; the system sound at 48 kHz stereo, converted
// on the serial queue "com.tarnwick.meeting". Every file write runs on that queue, so the two files never
// race, and stop() lets it run dry before closing them, so no block is lost. The monitor also hears this
// process's own sound; the application plays none during a meeting.
//
// Thread rules: start(), stop() and the destructor are called by one owner, off the main thread (they
// talk to the sound server and write files). One recorder serves one meeting: started once, stopped once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/MeetingLevels.h"
#include "platform/media/PcmBuffer.h"

namespace quindle::platform::media {
class SoundServer;
class AudioCapture;
class AudioConverter;
class FloatAudioStream;
}  // namespace quindle::platform::media
namespace quindle::platform::dispatch {
class SerialQueue;
}

namespace quindle::app {

// A meeting that cannot be recorded or mixed: domain "Meeting", a code, and a plain German description.
class MeetingError : public std::runtime_error {
 public:
  static constexpr std::string_view domain = "Meeting";
  MeetingError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
  [[nodiscard]] int code() const noexcept { return code_; }

  // Code 1: no sound server, or no microphone source.
  [[nodiscard]] static MeetingError noMicrophone();
  // Code 2: the default playback device has no monitor to record the computer's sound from.
  [[nodiscard]] static MeetingError noSoundOutput();
  // Code 3: none of the recordings to mix could be opened.
  [[nodiscard]] static MeetingError noRecording();

 private:
  int code_;
};

class MeetingRecorder {
 public:
  using PcmBuffer = platform::media::PcmBuffer;
  using PcmFormat = platform::media::PcmFormat;
  using LogLine = std::function<void(std::string_view)>;

  // The format of all three files: 32-bit float, 16 kHz, one channel.
  static constexpr PcmFormat format{16000, 1};
  // The system sound is recorded in this format, whatever the playback device's own.
  static constexpr PcmFormat systemFormat{48000, 2};
  static constexpr std::uint32_t kBlockFrames = 4096;
  // The mix holds at most this many frames (60 s) per input and for the sum at a time.
  static constexpr std::int64_t kMixChunkFrames = 960000;
  // Spare output frames per conversion, so that one call always takes a whole block.
  static constexpr std::uint32_t kSpareFrames = 32;

  // Where the recording comes from. Empty server: the session's; no name: the server's default source
  // for the microphone and the default playback device's monitor for the system sound.
  struct Sources {
    std::string server;
    std::optional<std::string> microphone;
    std::optional<std::string> systemSound;
  };

  // $HOME/Tarnwick/Meetings, created with its parents at each call (a failure is ignored).
  [[nodiscard]] static std::filesystem::path meetingsFolder();

  // Makes the queue; no file, no stream, no error text. `log` defaults to the application log.
  explicit MeetingRecorder(std::filesystem::path folder, Sources sources = {}, LogLine log = {});
  // Stops what still runs and closes the files, without mixing.
  ~MeetingRecorder();
  MeetingRecorder(const MeetingRecorder&) = delete;
  MeetingRecorder& operator=(const MeetingRecorder&) = delete;

  // Creates the folder and starts the microphone, then tries the system sound. Throws the file system's
  // error when the folder cannot be made, MeetingError::noMicrophone() when there is no server or no
  // source, and the media layer's error when "mikrofon.caf" cannot be created or the server refuses the
  // stream. A system sound that cannot be recorded does not fail the start: systemAudioError() says why.
  void start();
  // Each source's level, updated with every block it delivers; valid from construction, for any thread.
  [[nodiscard]] std::shared_ptr<const MeetingLevels> levels() const { return levels_; }
  // After start(): why the system sound is not recorded, or none.
  [[nodiscard]] const std::optional<std::string>& systemAudioError() const { return systemAudioError_; }

  // Stops both sources, writes what they still held, closes both files and mixes those that exist into
  // "meeting.caf", whose path it returns. Throws as mix() does.
  std::filesystem::path stop();

  // Mixes mono recordings in `format` into `output`: sample by sample the sum of the inputs' first
  // channels, shaped by tanh, as long as the longest input, in chunks of at most kMixChunkFrames.
  // Inputs that cannot be opened, or are not at 16 kHz, are skipped (and logged). Throws
  // MeetingError::noRecording() when no input is left, and the media layer's error when the output cannot
  // be written. The output replaces any file there only once it is complete.
  static void mix(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                  const LogLine& log = {});
  // The chunk lengths in which a mix of `totalFrames` frames is made and written.
  [[nodiscard]] static std::vector<std::int64_t> mixChunks(std::int64_t totalFrames);

  // Output frames made room for when `frames` input frames are converted at `ratio`.
  [[nodiscard]] static std::uint32_t outputCapacity(double ratio, std::uint32_t frames);
  // Converts one whole block with a converter into `target` (the converter's output format); none when
  // nothing came out or the converter failed. `ratio` is the target rate over the block's rate.
  [[nodiscard]] static std::optional<PcmBuffer> convert(const PcmBuffer& buffer,
                                                        platform::media::AudioConverter& converter, double ratio,
                                                        PcmFormat target);

  // A converter to `format` that follows its input: a block in another format than the one before gets
  // a new converter. Used on the queue for the system sound.
  class FollowingConverter {
   public:
    FollowingConverter();
    ~FollowingConverter();
    FollowingConverter(const FollowingConverter&) = delete;
    FollowingConverter& operator=(const FollowingConverter&) = delete;
    // None when the block cannot be converted (a format the converter refuses) or gives nothing yet.
    [[nodiscard]] std::optional<PcmBuffer> convert(const PcmBuffer& block);
    // What is still in the resampler of the current converter, if any.
    [[nodiscard]] std::optional<PcmBuffer> flush();
    // The converter in use; null before the first block.
    [[nodiscard]] const platform::media::AudioConverter* current() const { return converter_.get(); }

   private:
    std::unique_ptr<platform::media::AudioConverter> converter_;
  };

 private:
  struct MicrophoneTap;
  using File = std::unique_ptr<platform::media::FloatAudioStream>;

  void startMicrophone(platform::media::SoundServer& server);
  void startSystemAudio(platform::media::SoundServer& server);
  // Ends both captures and lets the queue write and close everything.
  void endRecording();
  // On the queue: appends a block; a failed write closes the file with what it holds.
  void write(File& file, const PcmBuffer& buffer);
  void systemBlock(const std::vector<float>& interleaved);
  void log(std::string_view line) const { log_(line); }

  std::filesystem::path folder_;
  Sources sources_;
  LogLine log_;
  std::optional<std::string> systemAudioError_;
  std::shared_ptr<MeetingLevels> levels_ = std::make_shared<MeetingLevels>();
  File micFile_;                                            // queue only
  File sysFile_;                                            // queue only
  FollowingConverter sysConverter_;                         // queue only
  std::unique_ptr<platform::dispatch::SerialQueue> queue_;  // destroyed before the files its tasks write
  std::shared_ptr<platform::media::SoundServer> server_;
  std::unique_ptr<MicrophoneTap> micTap_;                      // used by the server's thread while capturing
  std::unique_ptr<platform::media::AudioCapture> micCapture_;  // destroyed before micTap_
  std::unique_ptr<platform::media::AudioCapture> sysCapture_;
};

}  // namespace quindle::app
