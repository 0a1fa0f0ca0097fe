// The conversion side of the meeting recorder: one block in, the same stretch of sound at 16 kHz mono out.
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "app/audio/MeetingRecorder.h"
#include "platform/media/convert/AudioConverter.h"

namespace quindle::app {

using platform::media::AudioConverter;

std::uint32_t MeetingRecorder::outputCapacity(double ratio, std::uint32_t frames) {
  return static_cast<std::uint32_t>(std::ceil(ratio * frames)) + kSpareFrames;
}

std::optional<MeetingRecorder::PcmBuffer> MeetingRecorder::convert(const PcmBuffer& buffer, AudioConverter& converter,
                                                                   double ratio, PcmFormat target) {
  if (!(converter.outputFormat() == target)) return std::nullopt;
  std::vector<std::vector<float>> out(target.channelCount);
  try {
    converter.convert(buffer, out);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::size_t produced = out.empty() ? 0 : out[0].size();
  if (produced == 0) return std::nullopt;
  // The resampler's output per block varies by a frame or two around the ratio; the spare frames cover
  // that, and a block that still gives more is kept whole rather than cut.
  const std::uint64_t capacity = std::max<std::uint64_t>(outputCapacity(ratio, buffer.frameLength()), produced);
  auto result = PcmBuffer::make(target, capacity);
  if (!result) return std::nullopt;
  for (std::uint32_t c = 0; c < target.channelCount; ++c) {
    std::copy(out[c].begin(), out[c].end(), result->channel(c).begin());
  }
  result->setFrameLength(static_cast<std::uint32_t>(produced));
  return result;
}

MeetingRecorder::FollowingConverter::FollowingConverter() = default;
MeetingRecorder::FollowingConverter::~FollowingConverter() = default;

std::optional<MeetingRecorder::PcmBuffer> MeetingRecorder::FollowingConverter::convert(const PcmBuffer& block) {
  if (!converter_ || !(converter_->inputFormat() == block.format())) {
    // What the old converter still holds belongs to the old stretch of sound; it is given up rather than
    // glued in front of sound in another format.
    converter_.reset();
    try {
      converter_ = std::make_unique<AudioConverter>(block.format(), format);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return MeetingRecorder::convert(block, *converter_, format.sampleRate / block.format().sampleRate, format);
}

std::optional<MeetingRecorder::PcmBuffer> MeetingRecorder::FollowingConverter::flush() {
  if (!converter_) return std::nullopt;
  std::vector<std::vector<float>> out(format.channelCount);
  try {
    converter_->flush(out);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (out[0].empty()) return std::nullopt;
  return PcmBuffer::fromChannels(format, std::move(out));
}

}  // namespace quindle::app
