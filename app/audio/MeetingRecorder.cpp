/*
 * Blocks of interleaved samples from the sound server are split into channels, converted to
 * `format` and appended to one file per source, and the files are mixed once both captures have
 * ended. Microphone blocks are converted on the server's thread and system blocks on queue_, but
 * both end in write() on that queue, which alone touches the two files. A failing microphone makes
 * start() throw, while failing system sound only leaves a text in systemAudioError_.
 * endRecording() relies on its order: captures end first, then the converters give up their tails,
 * then the files close, and only then does stop() mix them.
 */
#include "app/audio/MeetingRecorder.h"

#include <exception>
#include <span>
#include <utility>

#include "app/base/Log.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/media/MediaError.h"
#include "platform/media/capture/SoundServer.h"
#include "platform/media/convert/AudioConverter.h"
#include "platform/media/write/FloatAudioStream.h"

namespace quindle::app {

using platform::media::AudioConverter;
using platform::media::CaptureDevice;
using platform::media::FloatAudioStream;
using platform::media::MediaError;
using platform::media::PcmBuffer;
using platform::media::SoundServer;

namespace {

// start() creates the two recordings under these names and stop() looks for them by the same
// names.
constexpr std::string_view kMicName = "mikrofon.caf";
constexpr std::string_view kSystemName = "systemton.caf";
constexpr std::string_view kMeetingName = "meeting.caf";

// The server delivers interleaved frames; conversion and the files work on one array per channel.
std::optional<PcmBuffer> deinterleave(std::span<const float> interleaved, platform::media::PcmFormat format) {
  const std::uint32_t channels = format.channelCount;
  // Integer division drops an incomplete last frame: 8193 stereo samples give 4096 frames. The
  // channel count must not be 0; startMicrophone() refuses such a device and systemFormat has two.
  const std::size_t frames = interleaved.size() / channels;
  if (frames == 0) return std::nullopt;
  auto buffer = PcmBuffer::make(format, frames);
  if (!buffer) return std::nullopt;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const auto out = buffer->channel(c);
    // Frame f starts at f * channels, so in stereo the right sample of frame 3 is at index 3 * 2 +
    // 1 = 7.
    for (std::size_t f = 0; f < frames; ++f) out[f] = interleaved[f * channels + c];
  }
  buffer->setFrameLength(static_cast<std::uint32_t>(frames));
  return buffer;
}

}  // namespace

MeetingError MeetingError::noMicrophone() { return MeetingError(1, "Kein Mikrofon gefunden."); }
MeetingError MeetingError::noSoundOutput() { return MeetingError(2, "Keine Tonausgabe gefunden."); }
MeetingError MeetingError::noRecording() { return MeetingError(3, "Keine Aufnahme vorhanden."); }

// The microphone's converting end: runs on the server's thread, one block at a time, with the converter
// made at start, and hands each converted block to the queue.
struct MeetingRecorder::MicrophoneTap {
  MeetingRecorder& recorder;
  PcmFormat input;
  AudioConverter converter;
  // Output rate over input rate: a 48000 Hz microphone gives 1/3, so a block of 4096 frames
  // becomes about 1365.
  double ratio;

  MicrophoneTap(MeetingRecorder& r, PcmFormat in)
      : recorder(r), input(in), converter(in, MeetingRecorder::format), ratio(format.sampleRate / in.sampleRate) {}

  void block(std::span<const float> interleaved) {
    // The level is taken from the raw block before anything can return early, so the meter follows
    // the source even when conversion yields nothing.
    recorder.levels_->microphone.store(meterLevel(interleaved), std::memory_order_relaxed);
    const auto buffer = deinterleave(interleaved, input);
    if (!buffer) return;
    auto converted = MeetingRecorder::convert(*buffer, converter, ratio, format);
    if (!converted) return;
    hand(std::move(*converted));
  }

  // The resampler's last few frames, once the capture has ended.
  void flush() {
    std::vector<std::vector<float>> out(1);
    try {
      converter.flush(out);
    } catch (const std::exception&) {
      return;
    }
    if (out[0].empty()) return;
    if (auto buffer = PcmBuffer::fromChannels(format, std::move(out))) hand(std::move(*buffer));
  }

  // The task holds the recorder and not the tap, and owns its buffer, so it depends on neither the
  // tap nor the server's block when it runs.
  void hand(PcmBuffer buffer) {
    MeetingRecorder* r = &recorder;
    r->queue_->async([r, buffer = std::move(buffer)] { r->write(r->micFile_, buffer); });
  }
};

std::filesystem::path MeetingRecorder::meetingsFolder() {
  const std::filesystem::path folder = platform::paths::home() / "Tarnwick" / "Meetings";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

MeetingRecorder::MeetingRecorder(std::filesystem::path folder, Sources sources, LogLine log)
    : folder_(std::move(folder)),
      sources_(std::move(sources)),
      log_(std::move(log)),
      queue_(std::make_unique<platform::dispatch::SerialQueue>("com.tarnwick.meeting")) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

// After stop() this is a second pass: the captures are null and the files empty, so nothing is
// closed twice. After a start() that threw, it closes what had been opened.
MeetingRecorder::~MeetingRecorder() { endRecording(); }

void MeetingRecorder::start() {
  std::filesystem::create_directories(folder_);
  std::shared_ptr<SoundServer> server;
  try {
    server = SoundServer::connect(sources_.server);
  } catch (const MediaError&) {
    throw MeetingError::noMicrophone();
  }
  startMicrophone(*server);
  // Kept only once the microphone runs; when startMicrophone() throws, server_ stays null.
  server_ = server;
  try {
    startSystemAudio(*server);
  } catch (const std::exception& error) {
    systemAudioError_ = error.what();
    log(std::string("meeting: system sound NOT recorded: ") + error.what());
  }
}

void MeetingRecorder::startMicrophone(SoundServer& server) {
  std::optional<CaptureDevice> device;
  try {
    device = sources_.microphone ? server.captureDevice(*sources_.microphone) : server.defaultCaptureDevice();
  } catch (const MediaError&) {
    throw MeetingError::noMicrophone();
  }
  // Zero channels would divide by zero in deinterleave(), and a zero rate would make the tap's
  // ratio infinite.
  if (!device || device->channelCount == 0 || device->sampleRate == 0) throw MeetingError::noMicrophone();
  const PcmFormat input{static_cast<double>(device->sampleRate), device->channelCount};
  std::unique_ptr<MicrophoneTap> tap;
  try {
    tap = std::make_unique<MicrophoneTap>(*this, input);
  } catch (const MediaError&) {
    throw MeetingError::noMicrophone();
  }
  // The file exists before the first block can arrive; it is handed to the queue, which alone uses it.
  auto file = std::make_shared<File>(FloatAudioStream::create(folder_ / kMicName, format));
  // Queued before record() is called, so on the serial queue this runs ahead of every microphone
  // write.
  queue_->async([this, file] { micFile_ = std::move(*file); });

  // The callback keeps a bare pointer, so the tap has to outlive the capture; endRecording()
  // resets micCapture_ well before micTap_.
  MicrophoneTap* raw = tap.get();
  micTap_ = std::move(tap);
  micCapture_ = server.record(
      device->name, SoundServer::Format{device->sampleRate, device->channelCount}, kBlockFrames,
      [raw](std::span<const float> block) { raw->block(block); },
      [this](const std::string& reason) { log("meeting: microphone stopped: " + reason); });
}

void MeetingRecorder::startSystemAudio(SoundServer& server) {
  const std::optional<CaptureDevice> device =
      sources_.systemSound ? server.captureDevice(*sources_.systemSound) : server.defaultSinkMonitor();
  // start() catches this and keeps its text, so the meeting goes on with the microphone alone.
  if (!device) throw MeetingError::noSoundOutput();
  sysCapture_ = server.record(
      device->name, SoundServer::Format{static_cast<std::uint32_t>(systemFormat.sampleRate), systemFormat.channelCount},
      kBlockFrames,
      [this](std::span<const float> block) {
        levels_->systemSound.store(meterLevel(block), std::memory_order_relaxed);
        // The samples are copied because the task may run after the callback has returned and its
        // span is no longer valid.
        queue_->async([this, block = std::vector<float>(block.begin(), block.end())] { systemBlock(block); });
      },
      [this](const std::string& reason) { log("meeting: system sound stopped: " + reason); });
  // Capture first, the file second: blocks that come before the file are converted and dropped.
  try {
    auto file = std::make_shared<File>(FloatAudioStream::create(folder_ / kSystemName, format));
    queue_->async([this, file] { sysFile_ = std::move(*file); });
  } catch (...) {
    // Without a file the capture has no use. Blocks it has already queued find sysFile_ empty and
    // are dropped in write().
    sysCapture_.reset();
    throw;
  }
  log("meeting: system sound recording");
}

void MeetingRecorder::systemBlock(const std::vector<float>& interleaved) {
  const auto buffer = deinterleave(interleaved, systemFormat);
  if (!buffer) return;
  if (auto converted = sysConverter_.convert(*buffer)) write(sysFile_, *converted);
}

void MeetingRecorder::write(File& file, const PcmBuffer& buffer) {
  // An empty file means not opened yet, never opened or ended early; in each case the block is
  // dropped without a log line.
  if (!file) return;
  try {
    file->append(buffer);
  } catch (const std::exception& error) {
    // Writing on after a lost block would shift everything later against the other file; the file ends
    // here instead, holding what was written, and the meeting goes on.
    log(std::string("meeting: ") + file->path().filename().string() + " ends early: " + error.what());
    try {
      // The failed append is already logged, so a failure to close is passed over.
      file->finish();
    } catch (const std::exception&) {
    }
    // `file` refers to the recorder's own member, so clearing it makes later calls for this source
    // return at once.
    file.reset();
  }
}

void MeetingRecorder::endRecording() {
  // The last fraction of a block still waiting in each capture is written too, then the resamplers' tails.
  if (micCapture_) {
    // The pending samples still pass through the tap, so this comes before the capture is reset
    // and the converter is flushed.
    micCapture_->deliverPending();
    micCapture_.reset();
  }
  if (sysCapture_) {
    sysCapture_->deliverPending();
    sysCapture_.reset();
  }
  // With the capture gone, no block can use the converter at the same time. The tail is queued
  // here, ahead of the task that closes the files.
  if (micTap_) micTap_->flush();
  queue_->async([this] {
    // Flushed inside the task because sysConverter_ belongs to the queue; by now every system
    // block queued earlier has been converted.
    if (auto tail = sysConverter_.flush()) write(sysFile_, *tail);
    for (File* file : {&micFile_, &sysFile_}) {
      if (!*file) continue;
      try {
        (*file)->finish();
      } catch (const std::exception& error) {
        log(std::string("meeting: ") + (*file)->path().filename().string() + " not completed: " + error.what());
      }
      file->reset();
    }
  });
  // Waits for the closing task, so that stop() mixes finished files and the destructor leaves no
  // task using the recorder.
  queue_->drain();
  micTap_.reset();
  server_.reset();
}

std::filesystem::path MeetingRecorder::stop() {
  endRecording();
  std::vector<std::filesystem::path> inputs;
  for (const std::string_view name : {kMicName, kSystemName}) {
    std::error_code ignored;
    // The disk is asked because both file members are empty by now. A recording that ended early
    // still counts, with what it holds; if neither exists, mix() throws noRecording().
    if (std::filesystem::exists(folder_ / name, ignored)) inputs.push_back(folder_ / name);
  }
  const std::filesystem::path output = folder_ / kMeetingName;
  mix(inputs, output, log_);
  return output;
}

}  // namespace quindle::app
