// Converts a stream of deinterleaved float audio from one rate and channel count to another.
//
// Channels are mapped first, by a fixed rule: the same count passes through; to one channel, every
// output sample is the plain mean of the input channels (each weighted 1/C, no centre or LFE special
// cases, no normalisation beyond the mean, so full-scale input stays within full scale); from one
// channel, the sample is copied to every output channel. Other count changes are refused. Then the rate
// is converted with a band-limited polyphase resampler, or not at all when the rates are equal, in which
// case the output is bit-exact.
//
// A converter keeps filter state between calls, so consecutive blocks join without seams; `flush` ends
// the stream and returns what the filter still holds. Not thread-safe: one stream, one thread.
#pragma once

#include "platform/media/PcmBuffer.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace quindle::platform::media {

class AudioConverter {
 public:
  // Throws MediaError when a format is invalid, the channel change is not one of the rules above, or the
  // resampler cannot be set up.
  AudioConverter(PcmFormat input, PcmFormat output);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  [[nodiscard]] const PcmFormat& inputFormat() const { return input_; }
  [[nodiscard]] const PcmFormat& outputFormat() const { return output_; }

  // Converts `frames` frames given as one pointer per input channel and appends the result to `out`
  // (one vector per output channel; resized to the output channel count when it has another size).
  void convert(std::span<const float* const> channels, std::size_t frames, std::vector<std::vector<float>>& out);
  // The same for the first frameLength() frames of a buffer in the input format.
  void convert(const PcmBuffer& buffer, std::vector<std::vector<float>>& out);
  // Appends what the resampler still holds; the converter then starts a fresh stream.
  void flush(std::vector<std::vector<float>>& out);

 private:
  void resample(const float* const* channels, int frames, std::vector<std::vector<float>>& out);

  PcmFormat input_;
  PcmFormat output_;
  struct Resampler;
  std::unique_ptr<Resampler> resampler_;       // absent when the rates are equal
  std::vector<std::vector<float>> mapped_;     // channel-mapped input, reused
  std::vector<std::vector<float>> resampled_;  // resampler output, reused
  std::vector<const float*> inputPointers_;    // per-channel pointers, reused
  std::vector<const float*> mappedPointers_;
  std::vector<std::uint8_t*> outputPointers_;
};

}  // namespace quindle::platform::media
