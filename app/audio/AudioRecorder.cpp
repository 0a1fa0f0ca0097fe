/*
 * Records a microphone and turns its blocks into 16 kHz mono samples in the sink. start() picks
 * the device, builds a Tap for its format and opens the capture; the Tap then splits, converts and
 * measures each block on the server's thread. stop() takes these parts down in the reverse order
 * and hands out the collected samples. A set capture_ is what marks the recorder as running.
 */
#include "app/audio/AudioRecorder.h"

#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "app/base/Log.h"
#include "core/L10n.h"
#include "platform/media/MediaError.h"
#include "platform/media/capture/SoundServer.h"
#include "platform/media/convert/AudioConverter.h"

namespace quindle::app {

using platform::media::AudioConverter;
using platform::media::CaptureDevice;
using platform::media::PcmFormat;
using platform::media::SoundServer;

RecorderError RecorderError::noInput() {
  return RecorderError(Kind::noInput, core::T("Kein Mikrofon-Eingang gefunden."));
}

RecorderError RecorderError::noConverter() {
  return RecorderError(Kind::noConverter, core::T("Audio konnte nicht auf 16 kHz umgewandelt werden."));
}

// The converting end of a capture: runs on the server's thread, one block at a time.
struct AudioRecorder::Tap {
  // Refers to the recorder's own sink, so the Tap must not outlive the recorder.
  AudioSink& sink;
  LogLine log;
  std::uint32_t channels;
  std::uint32_t capacity;
  AudioConverter converter;
  std::vector<std::vector<float>> deinterleaved;
  std::vector<const float*> pointers;
  std::vector<std::vector<float>> converted;

  Tap(AudioSink& s, LogLine l, PcmFormat input)
      : sink(s),
        log(std::move(l)),
        channels(input.channelCount),
        capacity(outputCapacity(input.sampleRate, kBlockFrames)),
        converter(input, PcmFormat{kTargetRate, 1}),
        deinterleaved(input.channelCount),
        pointers(input.channelCount),
        converted(1) {
    // Room is made up front so that blocks of up to kBlockFrames frames need no allocation here on
    // the capture thread.
    for (auto& channel : deinterleaved) channel.reserve(kBlockFrames);
    converted[0].reserve(capacity);
  }

  void block(std::span<const float> interleaved) {
    // Integer division ignores a trailing incomplete frame: 9 floats in stereo count as 4 frames.
    const std::size_t frames = interleaved.size() / channels;
    if (frames == 0) return;
    for (std::uint32_t c = 0; c < channels; ++c) {
      auto& channel = deinterleaved[c];
      channel.resize(frames);
      // In stereo, frame 3 of channel 1 is read from index 3 × 2 + 1 = 7.
      for (std::size_t f = 0; f < frames; ++f) channel[f] = interleaved[f * channels + c];
      // Taken anew for each block, since resize() may have moved the data.
      pointers[c] = channel.data();
    }
    converted[0].clear();
    try {
      converter.convert(pointers, frames, converted);
    } catch (const std::exception&) {
      return;  // a block that cannot be converted is dropped; the level keeps its value
    }
    const std::vector<float>& out = converted[0];
    // The converter may hold samples back in its filter; leaving here also avoids dividing by zero
    // below.
    if (out.empty()) return;
    sink.append(out);
    double sum = 0;
    for (const float s : out) sum += static_cast<double>(s) * s;
    sink.setRms(static_cast<float>(std::sqrt(sum / static_cast<double>(out.size()))));
  }
};

AudioRecorder::AudioRecorder(Input input, LogLine log) : input_(std::move(input)), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

// Ends the capture while the Tap and the sink still exist; samples not fetched before are dropped.
AudioRecorder::~AudioRecorder() { (void)stop(); }

std::uint32_t AudioRecorder::outputCapacity(double inputRate, std::uint32_t frames) {
  const double ratio = kTargetRate / inputRate;
  // From 48000 Hz, 4096 frames give 1365.33, rounded up to 1366, plus 16 makes 1382.
  return static_cast<std::uint32_t>(std::ceil(ratio * frames)) + 16;
}

void AudioRecorder::start() {
  if (isRunning()) return;
  sink_.reset();
  sink_.reserve(AudioSink::kReservedSamples);

  // Server, Tap and capture stay local until record() has succeeded, so an exception on the way
  // leaves the recorder stopped and ready for another start().
  auto server = SoundServer::connect(input_.server);
  std::optional<CaptureDevice> device;
  if (input_.source) {
    for (auto& d : server->captureDevices()) {
      if (d.name == *input_.source) device = std::move(d);
    }
  } else {
    device = server->defaultCaptureDevice();
  }
  if (!device || device->channelCount == 0 || device->sampleRate == 0) throw RecorderError::noInput();

  const PcmFormat format{static_cast<double>(device->sampleRate), device->channelCount};
  std::unique_ptr<Tap> tap;
  try {
    tap = std::make_unique<Tap>(sink_, log_, format);
  } catch (const platform::media::MediaError&) {
    throw RecorderError::noConverter();
  }
  // The callbacks keep this plain pointer; moving the unique_ptr into tap_ later does not change
  // the Tap's address.
  Tap* raw = tap.get();
  const std::string name = device->name;
  auto capture = server->record(
      name, SoundServer::Format{device->sampleRate, device->channelCount}, kBlockFrames,
      [raw](std::span<const float> block) { raw->block(block); },
      [raw, name](const std::string& reason) {
        raw->log("recorder: input \"" + name + "\" ended (" + reason + "), keeping what was captured");
      });
  server_ = std::move(server);
  tap_ = std::move(tap);
  capture_ = std::move(capture);
}

std::vector<float> AudioRecorder::stop() {
  if (!isRunning()) return {};
  // Pending blocks still go through the Tap into the sink, so this has to come before the capture
  // and the Tap are destroyed.
  capture_->deliverPending();
  capture_.reset();
  tap_.reset();
  server_.reset();
  return sink_.takeAll();
}

}  // namespace quindle::app
