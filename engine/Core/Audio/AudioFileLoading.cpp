// File loading and resampling of AudioProcessor.
#include "engine/Core/Audio/AudioProcessor.h"

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "platform/foundation/system/SystemInfo.h"
#include "platform/foundation/text/NumberText.h"
#include "platform/media/MediaError.h"
#include "platform/media/convert/AudioConverter.h"
#include "platform/media/decode/AudioFile.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

namespace quindle::engine {

using platform::text::describeNumber;
using platform::text::formatted;
namespace {

// Also the span loadAudioAsFloatArray reads at a time. At 16 kHz it makes the reservation cap
// 9,600,000 samples.
constexpr double kWindowSeconds = 600.0;
// Reservations made from lengths a file declares stay within one window, so a lying header cannot make
// us allocate much; real audio beyond it grows the result as it is read.
constexpr std::int64_t kMaxReserve = static_cast<std::int64_t>(kWindowSeconds) * AudioProcessor::sampleRate;
const PcmFormat kEngineFormat{AudioProcessor::sampleRate, 1};

void requireExisting(const std::string& path) {
  // With the error_code overload a failed lookup counts as a missing file, so callers get a
  // WhisperError and not a filesystem_error.
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
  }
}

// A time in seconds as a frame index at `rate`, truncated toward zero; NaN counts as 0 and the result
// stays far from overflow.
std::int64_t frameAt(double seconds, double rate) {
  const double frame = seconds * rate;
  if (std::isnan(frame)) return 0;
  constexpr double limit = 4.0e18;
  // The limit is under half the 64-bit maximum, so subtracting one such index from another cannot
  // overflow.
  return static_cast<std::int64_t>(std::clamp(frame, -limit, limit));
}

// Frames a stretch of `frames` source frames becomes at the output rate, rounded down.
std::int64_t outputFrames(std::int64_t frames, double inputRate, double outputRate) {
  // 1000 frames from 44100 to 16000 Hz come to 362.8 and are cut to 362.
  return static_cast<std::int64_t>(std::floor(static_cast<double>(frames) * outputRate / inputRate));
}

void describeBuffer(const char* what, double rate, std::uint32_t channels, std::int64_t frames) {
  Logging::debug(std::string(what) + " details - Sample Rate: " + describeNumber(rate) +
                 " Hz, Channel Count: " + std::to_string(channels) + ", Frame Length: " + std::to_string(frames) +
                 ", Duration: " + describeNumber(static_cast<double>(frames) / rate) + "s");
}

// Gives an empty range a result in the engine's format, and loadAudio a value to assign over.
PcmBuffer emptyEngineBuffer() { return *PcmBuffer::make(kEngineFormat, 0); }

// Reads the rest of the stretch straight into the result: the file is already 16 kHz mono.
PcmBuffer readDirect(AudioFile& file, std::optional<std::int64_t> frameCount, std::uint32_t slice) {
  const PcmFormat format = file.fileFormat();
  std::vector<std::vector<float>> channels(1);
  auto& samples = channels[0];
  if (frameCount) {
    // A range that no single PcmBuffer could hold is refused before any reading starts.
    if (*frameCount > static_cast<std::int64_t>(PcmBuffer::maxFrameCapacity)) {
      throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    }
    samples.reserve(static_cast<std::size_t>(std::min(*frameCount, kMaxReserve)));
  }
  auto input = PcmBuffer::make(format, slice);
  if (!input) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
  // Without a count the loop relies on the short read at the end of the file, or on the size
  // check, to stop.
  std::int64_t remaining = frameCount.value_or(std::numeric_limits<std::int64_t>::max());
  while (remaining > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, slice));
    const std::uint32_t got = file.read(*input, n);
    samples.insert(samples.end(), input->channel(0).data(), input->channel(0).data() + got);
    remaining -= got;
    // A read that returns fewer frames than asked is taken as the end of the file. Its samples are
    // already appended at this point.
    if (got < n) break;
    // Stops an open-ended read once it outgrows a buffer, instead of decoding the rest of the file
    // first.
    if (samples.size() > PcmBuffer::maxFrameCapacity)
      throw WhisperError::loadAudioFailed("Unable to create audio buffer");
  }
  auto buffer = PcmBuffer::fromChannels(format, std::move(channels));
  if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
  return std::move(*buffer);
}

}  // namespace

PcmBuffer AudioProcessor::loadAudio(const std::string& fromPath, std::optional<double> startTime,
                                    std::optional<double> endTime,
                                    std::optional<std::uint32_t> maxReadFrameSize) const {
  return loadAudioFromPath(fromPath, startTime, endTime, maxReadFrameSize);
}

std::vector<AudioLoadResult> AudioProcessor::loadAudio(const std::vector<std::string>& at) const {
  return loadAudioFiles(at);
}

PcmBuffer AudioProcessor::loadAudioFromPath(const std::string& fromPath, std::optional<double> startTime,
                                            std::optional<double> endTime,
                                            std::optional<std::uint32_t> maxReadFrameSize) {
  requireExisting(fromPath);
  AudioFile file = AudioFile::open(fromPath);
  return loadAudio(file, startTime, endTime, maxReadFrameSize);
}

PcmBuffer AudioProcessor::loadAudio(AudioFile& fromFile, std::optional<double> startTime, std::optional<double> endTime,
                                    std::optional<std::uint32_t> maxReadFrameSize) {
  const PcmFormat format = fromFile.fileFormat();
  const double rate = format.sampleRate;
  // At least one frame: with a slice of 0 each read would ask for nothing, never count as short,
  // and readDirect would not end.
  const std::uint32_t slice =
      std::max<std::uint32_t>(1, maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize));
  const std::int64_t startFrame = std::max<std::int64_t>(0, frameAt(startTime.value_or(0.0), rate));
  // Without an end the file is read to its real end; a declared length only caps the end when it is exact.
  std::optional<std::int64_t> endFrame;
  // An end of plus infinity means no end. A NaN end becomes frame 0 through frameAt and so yields
  // an empty buffer.
  if (endTime && !(std::isinf(*endTime) && *endTime > 0)) endFrame = frameAt(*endTime, rate);
  if (endFrame && fromFile.lengthIsExact() && fromFile.length()) endFrame = std::min(*endFrame, *fromFile.length());
  // An empty or reversed range returns before the file position is moved, which
  // loadAudioAsFloatArray relies on to notice the end of the file.
  if (endFrame && startFrame >= *endFrame) return emptyEngineBuffer();

  fromFile.setFramePosition(startFrame);
  std::optional<std::int64_t> frameCount;
  // Both readers below work from the current file position, so they need a count and not an end
  // index.
  if (endFrame) frameCount = *endFrame - startFrame;

  PcmBuffer buffer = emptyEngineBuffer();
  // Only an exact match of the format skips the converter; any other rate or channel count goes
  // through resampleAudio.
  if (format == kEngineFormat) {
    buffer = readDirect(fromFile, frameCount, slice);
  } else {
    auto converted = resampleAudio(fromFile, sampleRate, 1, frameCount, slice);
    if (!converted) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    buffer = std::move(*converted);
  }

  // The level is tested here so that the memory query and the building of the messages cost
  // nothing when debug logging is off.
  if (Logging::shared().logLevel() == Logging::LogLevel::debug) {
    describeBuffer("Audio source", rate, format.channelCount, fromFile.length().value_or(fromFile.framePosition()));
    describeBuffer("Audio buffer", buffer.format().sampleRate, buffer.format().channelCount, buffer.frameLength());
    Logging::debug("After loadAudio function - Memory usage: " + std::to_string(platform::system::residentMemoryMiB()) +
                   " MB");
  }
  return buffer;
}

// Reads from the file's current position, so the caller must set it first. Setup and conversion
// failures are logged and give nullopt, while read errors are rethrown.
std::optional<PcmBuffer> AudioProcessor::resampleAudio(AudioFile& fromFile, double toSampleRate,
                                                       std::uint32_t channelCount,
                                                       std::optional<std::int64_t> frameCount,
                                                       std::uint32_t maxReadFrameSize) {
  const PcmFormat input = fromFile.fileFormat();
  const PcmFormat output{toSampleRate, channelCount};
  if (!output.isValid()) {
    Logging::error("Failed to create output audio format");
    return std::nullopt;
  }
  const std::int64_t start = fromFile.framePosition();
  std::optional<std::int64_t> end;
  if (frameCount) end = start + std::max<std::int64_t>(0, *frameCount);
  std::optional<std::int64_t> total = frameCount;
  // This total serves only the log line and the reservation. It never ends the loop, because a
  // declared length may be wrong.
  if (!total && fromFile.length()) total = *fromFile.length() - start;
  if (total)
    Logging::debug("Resampling " + formatted("%.2f", static_cast<double>(*total) / input.sampleRate) +
                   " seconds of audio");

  std::unique_ptr<AudioConverter> converter;
  try {
    converter = std::make_unique<AudioConverter>(input, output);
  } catch (const platform::media::MediaError&) {
    Logging::error("Failed to create audio converter");
    return std::nullopt;
  }
  const std::uint32_t slice = std::max<std::uint32_t>(1, maxReadFrameSize);
  // The read buffer is no larger than the stretch: 100 wanted frames allocate 100 even when the
  // slice is far bigger. An empty stretch still gets one frame of capacity.
  const std::int64_t firstRead = std::min<std::int64_t>(slice, end ? std::max<std::int64_t>(*end - start, 1) : slice);
  auto chunk = PcmBuffer::make(input, static_cast<std::uint64_t>(firstRead));
  if (!chunk) {
    Logging::error("Failed to create output buffer");
    return std::nullopt;
  }

  std::vector<std::vector<float>> converted(channelCount);
  if (total && *total > 0) {
    // This only reserves memory. Output beyond it still fits by growing the vectors, and the final
    // length is set by the resize after the flush.
    const auto expected =
        static_cast<std::size_t>(std::min(outputFrames(*total, input.sampleRate, toSampleRate), kMaxReserve));
    for (auto& channel : converted) channel.reserve(expected + 1024);
  }
  std::int64_t framesRead = 0;
  while (!end || start + framesRead < *end) {
    const std::int64_t position = fromFile.framePosition();
    const std::int64_t n =
        std::min<std::int64_t>(chunk->frameCapacity(), end ? *end - position : chunk->frameCapacity());
    if (Logging::shared().logLevel() == Logging::LogLevel::debug) {
      Logging::debug("Resampling " + formatted("%.2f", static_cast<double>(position) / input.sampleRate) + "s - " +
                     formatted("%.2f", static_cast<double>(position + n) / input.sampleRate) + "s");
    }
    std::uint32_t got = 0;
    try {
      got = fromFile.read(*chunk, static_cast<std::uint32_t>(n));
    } catch (const platform::media::MediaError& error) {
      // The media layer's message names the file and the fault; it is passed on rather than replaced.
      Logging::error("Error reading audio file: " + std::string(error.what()));
      throw;
    }
    try {
      // One converter handles all slices, and its output gathers in converted. This comes before
      // the short-read test, so the last partial slice is not lost.
      converter->convert(*chunk, converted);
    } catch (const platform::media::MediaError&) {
      Logging::error("Failed to resample audio chunk");
      return std::nullopt;
    }
    framesRead += got;
    if (got < n) break;
    // Checked per slice, so a file of unknown length is given up as soon as its output can no
    // longer fit in one buffer.
    if (outputFrames(framesRead, input.sampleRate, toSampleRate) >
        static_cast<std::int64_t>(PcmBuffer::maxFrameCapacity)) {
      Logging::error("Failed to append audio chunk");
      return std::nullopt;
    }
  }
  try {
    // The converter may still hold back output for input it has taken, so it is drained once,
    // after the last slice and before the length is fixed.
    converter->flush(converted);
  } catch (const platform::media::MediaError&) {
    Logging::error("Failed to resample audio chunk");
    return std::nullopt;
  }
  // The stretch becomes exactly its length at the new rate: the resampler's last partial step is cut,
  // and a shortfall (filter delay at the very end) is zero.
  const auto wanted = static_cast<std::size_t>(outputFrames(framesRead, input.sampleRate, toSampleRate));
  for (auto& channel : converted) channel.resize(wanted, 0.0f);
  auto buffer = PcmBuffer::fromChannels(output, std::move(converted));
  if (!buffer) {
    Logging::error("Failed to create output buffer");
    return std::nullopt;
  }
  return buffer;
}

std::optional<PcmBuffer> AudioProcessor::resampleAudio(const PcmBuffer& fromBuffer, double toSampleRate,
                                                       std::uint32_t channelCount) {
  const PcmFormat output{toSampleRate, channelCount};
  if (!output.isValid()) {
    Logging::error("Failed to create output audio format");
    Logging::error("Failed to create audio converter");
    return std::nullopt;
  }
  std::unique_ptr<AudioConverter> converter;
  try {
    converter = std::make_unique<AudioConverter>(fromBuffer.format(), output);
  } catch (const platform::media::MediaError&) {
    Logging::error("Failed to create audio converter");
    return std::nullopt;
  }
  try {
    // resampleBuffer reports failure by throwing; it is turned into nullopt here so that this
    // overload signals conversion failures the same way as its setup failures.
    return resampleBuffer(fromBuffer, *converter);
  } catch (const WhisperError& error) {
    Logging::error("Failed to resample buffer: " + error.message());
    return std::nullopt;
  }
}

PcmBuffer AudioProcessor::resampleBuffer(const PcmBuffer& buffer, AudioConverter& with) {
  double capacity =
      with.outputFormat().sampleRate * static_cast<double>(buffer.frameLength()) / with.inputFormat().sampleRate;
  // Rounds to the nearest frame, unlike outputFrames: 1000 frames from 44100 to 16000 Hz give
  // 362.8, so 363 here but 362 there.
  if (capacity != std::floor(capacity)) {
    const double rounded = std::nearbyint(capacity);  // the default rounding mode: nearest, ties to even
    Logging::debug("Rounding buffer frame capacity from " + describeNumber(capacity) + " to " +
                   describeNumber(rounded) + " to better fit new sample rate");
    capacity = rounded;
  }
  // The negated range test also rejects NaN, which would pass two separate comparisons for too
  // small and too large.
  if (!(capacity >= 0 && capacity <= static_cast<double>(PcmBuffer::maxFrameCapacity))) {
    throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
  }
  std::vector<std::vector<float>> converted;
  try {
    with.convert(buffer, converted);
    with.flush(converted);
  } catch (const platform::media::MediaError& error) {
    throw WhisperError::audioProcessingFailed("Error converting audio: " + std::string(error.what()));
  }
  // Cuts surplus output or pads with silence, so the length depends on the rates and the frame
  // count and not on the converter's delay.
  for (auto& channel : converted) channel.resize(static_cast<std::size_t>(capacity), 0.0f);
  auto out = PcmBuffer::fromChannels(with.outputFormat(), std::move(converted));
  if (!out) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
  return std::move(*out);
}

// Consumes the buffer: each piece of channel 0 is zeroed once copied, while the frame length
// stays. Other channels are neither read nor cleared, so callers pass mono audio or want just the
// first channel.
std::vector<float> AudioProcessor::convertBufferToArray(PcmBuffer& buffer, int chunkSize) {
  const std::uint32_t length = buffer.frameLength();
  std::vector<float> result;
  result.reserve(length);
  // A size below 1 falls back to 1024, since a step of 0 would never advance the loop.
  const auto step = static_cast<std::uint32_t>(chunkSize >= 1 ? chunkSize : 1024);
  float* source = buffer.channel(0).data();
  for (std::uint32_t at = 0; at < length; at += step) {
    const std::uint32_t n = std::min(step, length - at);
    result.insert(result.end(), source + at, source + at + n);
    std::memset(source + at, 0, n * sizeof(float));
  }
  return result;
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& fromPath, double startTime,
                                                         std::optional<double> endTime) {
  requireExisting(fromPath);
  AudioFile file = AudioFile::open(fromPath);
  const double rate = file.fileFormat().sampleRate;
  // The file's real end ends the loop (a window that stops short of its end); a declared length is
  // not trusted, since for most codecs it is an estimate.
  const double stop = endTime.value_or(std::numeric_limits<double>::infinity());
  std::vector<float> samples;
  double expected = stop;
  if (file.length()) expected = std::min(expected, static_cast<double>(*file.length()) / rate);
  // With neither an end time nor a declared length the estimate is infinite and nothing is
  // reserved. The cap of 1.0e8 samples equals 6250 s at 16 kHz.
  if (std::isfinite(expected) && expected > startTime) {
    samples.reserve(static_cast<std::size_t>(std::min((expected - startTime) * sampleRate, 1.0e8)) + 1);
  }
  for (double t = startTime; t < stop;) {
    const double windowEnd = std::min(t + kWindowSeconds, stop);
    {
      // The file stays open across windows, and each window is released after its samples are
      // appended, so a long file needs at most one window in memory beside the result.
      PcmBuffer window = loadAudio(file, t, windowEnd, std::nullopt);
      const std::vector<float> part = convertBufferToArray(window, 1024);
      samples.insert(samples.end(), part.begin(), part.end());
    }
    // A file of exactly 600 s read without an end time fills the first window, so a second one is
    // tried; the position then stays short of 1200 s and the loop ends.
    if (file.framePosition() < frameAt(windowEnd, rate)) break;  // the file ended inside this window
    // The next window starts from the same time value this one ended on, so both map to the same
    // frame and none is skipped or read twice.
    t = windowEnd;
  }
  return samples;
}

std::vector<AudioLoadResult> AudioProcessor::loadAudioFiles(const std::vector<std::string>& paths) {
  // Sized up front so that each worker writes only to the slots whose index it drew from next.
  // That needs no lock and keeps the results in the order of the paths.
  std::vector<AudioLoadResult> results(paths.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      try {
        results[i] = loadAudioAsFloatArray(paths[i], 0, std::nullopt);
      } catch (...) {
        // A failure stays with its own file. An exception that left a worker thread would end the
        // process.
        results[i] = std::current_exception();
      }
    }
  };
  // hardware_concurrency may return 0, hence the minimum of 1. An empty list gives 0 workers, and
  // the direct call to work then finds nothing to do.
  const std::size_t workers = std::min<std::size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  threads.reserve(workers);
  // Counts from 1 because the calling thread is a worker too: 4 workers start 3 threads.
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  // The threads use next, results and paths by reference, so they must finish before this function
  // returns.
  for (auto& thread : threads) thread.join();
  return results;
}

}  // namespace quindle::engine
