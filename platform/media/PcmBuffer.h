// A block of linear PCM audio in memory: 32-bit float samples, one contiguous array per channel
// (deinterleaved), a sample rate, a capacity fixed at creation and a frame length that grows up to it.
// The common currency between decoding, conversion, capture and writing; a plain value with no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quindle::platform::media {

struct PcmFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;

  // A format is usable when its rate is finite and positive and it has at least one channel.
  [[nodiscard]] bool isValid() const;
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

class PcmBuffer {
 public:
  // The largest capacity a buffer may have, in frames.
  static constexpr std::uint64_t maxFrameCapacity = 0xFFFFFFFFull;

  // A zero-filled buffer, or absent when the format is not valid or the capacity exceeds
  // `maxFrameCapacity` or cannot be allocated.
  [[nodiscard]] static std::optional<PcmBuffer> make(PcmFormat format, std::uint64_t frameCapacity);

  // A buffer that takes over the samples, one vector per channel (all of one length, which becomes both
  // capacity and frame length); absent when the format is invalid, the channel count differs, the
  // lengths differ or exceed `maxFrameCapacity`.
  [[nodiscard]] static std::optional<PcmBuffer> fromChannels(PcmFormat format,
                                                             std::vector<std::vector<float>> channels);

  [[nodiscard]] const PcmFormat& format() const { return format_; }
  [[nodiscard]] std::uint32_t frameCapacity() const { return capacity_; }
  [[nodiscard]] std::uint32_t frameLength() const { return length_; }
  // Must not exceed the capacity (clamped to it).
  void setFrameLength(std::uint32_t length);

  // The samples of one channel over the whole capacity.
  [[nodiscard]] std::span<float> channel(std::uint32_t index) { return channels_.at(index); }
  [[nodiscard]] std::span<const float> channel(std::uint32_t index) const { return channels_.at(index); }
  // The first `frameLength()` samples of one channel.
  [[nodiscard]] std::span<const float> frames(std::uint32_t index) const {
    return std::span<const float>(channels_.at(index)).first(length_);
  }

 private:
  PcmBuffer() = default;
  PcmFormat format_;
  std::uint32_t capacity_ = 0;
  std::uint32_t length_ = 0;
  std::vector<std::vector<float>> channels_;
};

}  // namespace quindle::platform::media
