/*
 * Converts float audio in two steps: channels are mapped by pointer or averaged, then
 * libswresample changes the rate if the rates differ. The constructor checks the formats and sets
 * up the resampler; without one, convert() appends the mapped samples directly. convert() cuts
 * long input into blocks, and flush() drains the resampler and restarts it. The scratch vectors
 * are members so that repeated calls reuse their memory.
 */
#include "platform/media/convert/AudioConverter.h"

#include "platform/media/MediaError.h"
#include "platform/media/decode/FfmpegHandles.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace quindle::platform::media {
namespace {

std::string describe(const PcmFormat& f) {
  return std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.channelCount) + " channels";
}

}  // namespace

struct AudioConverter::Resampler {
  ffmpeg::ResamplerPtr context;
};

AudioConverter::AudioConverter(PcmFormat input, PcmFormat output) : input_(input), output_(output) {
  if (!input.isValid() || !output.isValid()) {
    throw MediaError("Cannot convert audio from " + describe(input) + " to " + describe(output) + ": invalid format");
  }
  // Allows 6 to 6, 6 to 1 and 1 to 2 channels, for example, but not 6 to 2.
  const bool channelsOk =
      input.channelCount == output.channelCount || output.channelCount == 1 || input.channelCount == 1;
  if (!channelsOk) {
    throw MediaError("Cannot convert audio from " + std::to_string(input.channelCount) + " to " +
                     std::to_string(output.channelCount) + " channels");
  }
  // libswresample takes rates as int, so 44100.5 Hz would lose its fraction in the casts below.
  const bool rateFits = input.sampleRate <= INT_MAX && output.sampleRate <= INT_MAX &&
                        input.sampleRate == std::floor(input.sampleRate) &&
                        output.sampleRate == std::floor(output.sampleRate);
  if (!rateFits) {
    throw MediaError("Cannot convert audio from " + describe(input) + " to " + describe(output) +
                     ": sample rates must be whole numbers of Hz");
  }
  // Leaves resampler_ null, which convert() and flush() read as nothing to resample.
  if (input.sampleRate == output.sampleRate) return;

  ffmpeg::installLogCapture();
  AVChannelLayout layout{};
  // Both sides of the resampler use the output's channel count, because convert() maps the
  // channels before resampling.
  ffmpeg::library().av_channel_layout_default(&layout, static_cast<int>(output.channelCount));
  SwrContext* raw = nullptr;
  int rc = ffmpeg::library().swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, static_cast<int>(output.sampleRate),
                                                 &layout, AV_SAMPLE_FMT_FLTP, static_cast<int>(input.sampleRate), 0,
                                                 nullptr);
  ffmpeg::library().av_channel_layout_uninit(&layout);
  resampler_ = std::make_unique<Resampler>();
  // Owned before rc is checked, so the throw below also frees the context.
  resampler_->context.reset(raw);
  if (rc >= 0) rc = ffmpeg::library().swr_init(raw);
  if (rc < 0) {
    throw MediaError("Cannot convert audio from " + describe(input) + " to " + describe(output) + ": " +
                     ffmpeg::describeError(rc));
  }
}

AudioConverter::~AudioConverter() = default;

// Collects one pointer per channel and passes them to the overload below.
void AudioConverter::convert(const PcmBuffer& buffer, std::vector<std::vector<float>>& out) {
  inputPointers_.resize(buffer.format().channelCount);
  for (std::uint32_t ch = 0; ch < inputPointers_.size(); ++ch) inputPointers_[ch] = buffer.channel(ch).data();
  convert(inputPointers_, buffer.frameLength(), out);
}

void AudioConverter::convert(std::span<const float* const> channels, std::size_t frames,
                             std::vector<std::vector<float>>& out) {
  // Resizing keeps samples already in out; everything after this appends.
  out.resize(output_.channelCount);
  const std::uint32_t inCount = input_.channelCount;
  const std::uint32_t outCount = output_.channelCount;
  // Blocks handed to the resampler stay below its int frame count.
  constexpr std::size_t block = 1 << 20;
  // With blocks of 1,048,576 frames, 2,500,000 frames run as two full blocks and one of 402,848.
  // The resampler's state carries over, so the cuts leave no seam.
  for (std::size_t begin = 0; begin < frames; begin += block) {
    const std::size_t n = std::min(block, frames - begin);
    mapped_.resize(outCount);
    auto& mappedPointers = mappedPointers_;
    mappedPointers.resize(outCount);
    if (inCount == outCount) {
      // Points into the caller's samples without copying them.
      for (std::uint32_t ch = 0; ch < outCount; ++ch) mappedPointers[ch] = channels[ch] + begin;
    } else if (outCount == 1) {
      auto& mono = mapped_[0];
      // Sums the channels, then scales once: 0.5 and 0.25 add up to 0.75 and, times 1/2, give
      // 0.375.
      mono.assign(channels[0] + begin, channels[0] + begin + n);
      for (std::uint32_t ch = 1; ch < inCount; ++ch) {
        const float* src = channels[ch] + begin;
        for (std::size_t i = 0; i < n; ++i) mono[i] += src[i];
      }
      const float scale = 1.0f / static_cast<float>(inCount);
      for (std::size_t i = 0; i < n; ++i) mono[i] *= scale;
      mappedPointers[0] = mono.data();
    } else {
      // All outputs read the same input channel; the copies arise when the samples are appended or
      // resampled.
      for (std::uint32_t ch = 0; ch < outCount; ++ch) mappedPointers[ch] = channels[0] + begin;
    }
    if (resampler_) {
      resample(mappedPointers.data(), static_cast<int>(n), out);
    } else {
      for (std::uint32_t ch = 0; ch < outCount; ++ch)
        out[ch].insert(out[ch].end(), mappedPointers[ch], mappedPointers[ch] + n);
    }
  }
}

// Without a resampler nothing is held back between calls, so there is nothing to append.
void AudioConverter::flush(std::vector<std::vector<float>>& out) {
  out.resize(output_.channelCount);
  if (!resampler_) return;
  // Null input with zero frames tells libswresample to give out its buffered tail.
  resample(nullptr, 0, out);
  // A fresh stream for whatever comes next.
  ffmpeg::library().swr_close(resampler_->context.get());
  // Closing drops the filter state but keeps the options, so the context can be initialised again
  // as it was.
  ffmpeg::library().swr_init(resampler_->context.get());
}

// Appends what one call to the resampler yields; because the filter delays samples, that may be
// fewer than the rate ratio suggests.
void AudioConverter::resample(const float* const* channels, int frames, std::vector<std::vector<float>>& out) {
  SwrContext* context = resampler_->context.get();
  // An upper bound that counts samples still buffered from earlier calls as well as the new ones.
  const int capacity = ffmpeg::library().swr_get_out_samples(context, frames);
  if (capacity <= 0) return;
  resampled_.resize(output_.channelCount);
  auto& outPointers = outputPointers_;
  outPointers.resize(output_.channelCount);
  for (std::uint32_t ch = 0; ch < output_.channelCount; ++ch) {
    // The scratch vectors only grow, so they may be longer than this call's capacity.
    if (resampled_[ch].size() < static_cast<std::size_t>(capacity))
      resampled_[ch].resize(static_cast<std::size_t>(capacity));
    outPointers[ch] = reinterpret_cast<std::uint8_t*>(resampled_[ch].data());
  }
  // The casts fit the library's byte-pointer signature; the input samples are only read.
  const int produced = ffmpeg::library().swr_convert(
      context, outPointers.data(), capacity,
      reinterpret_cast<const std::uint8_t**>(const_cast<const float**>(channels)), frames);
  if (produced < 0) throw MediaError("Audio conversion failed: " + ffmpeg::describeError(produced));
  for (std::uint32_t ch = 0; ch < output_.channelCount; ++ch) {
    // Only the first produced samples belong to this call; what follows them may be left from
    // earlier ones.
    out[ch].insert(out[ch].end(), resampled_[ch].data(), resampled_[ch].data() + produced);
  }
}

}  // namespace quindle::platform::media
