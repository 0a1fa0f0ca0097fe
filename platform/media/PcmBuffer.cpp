/*
 * Creates audio buffers and keeps their sizes consistent. Both factories check everything before
 * building and return nothing on bad input, so a buffer they return has a valid format and
 * channels of equal length. One starts silent with frame length 0, the other starts full.
 */
#include "platform/media/PcmBuffer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace quindle::platform::media {

bool PcmFormat::isValid() const { return std::isfinite(sampleRate) && sampleRate > 0 && channelCount >= 1; }

std::optional<PcmBuffer> PcmBuffer::make(PcmFormat format, std::uint64_t frameCapacity) {
  if (!format.isValid() || frameCapacity > maxFrameCapacity) return std::nullopt;
  PcmBuffer buffer;
  buffer.format_ = format;
  // The check above makes this narrowing lossless.
  buffer.capacity_ = static_cast<std::uint32_t>(frameCapacity);
  try {
    buffer.channels_.assign(format.channelCount, std::vector<float>(frameCapacity, 0.0f));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return buffer;
}

std::optional<PcmBuffer> PcmBuffer::fromChannels(PcmFormat format, std::vector<std::vector<float>> channels) {
  if (!format.isValid() || channels.size() != format.channelCount) return std::nullopt;
  // front() is valid here because a valid format has at least one channel and the counts match.
  const std::size_t length = channels.front().size();
  if (length > maxFrameCapacity) return std::nullopt;
  for (const auto& channel : channels) {
    if (channel.size() != length) return std::nullopt;
  }
  PcmBuffer buffer;
  buffer.format_ = format;
  buffer.capacity_ = buffer.length_ = static_cast<std::uint32_t>(length);
  buffer.channels_ = std::move(channels);
  return buffer;
}

// Clamping keeps frames() within each channel's samples.
void PcmBuffer::setFrameLength(std::uint32_t length) { length_ = std::min(length, capacity_); }

}  // namespace quindle::platform::media
