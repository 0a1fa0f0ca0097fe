/*
 * Finds the loud stretch of a recording by comparing 20 ms frames with a threshold taken from the
 * recording's own quiet frames, then widens it by the padding and cuts the rest. Loudness is kept
 * in time order for the search, while a sorted copy serves only to estimate the noise. The cuts
 * are reported in seconds, so start, end and count must stay in samples until the last step.
 */
#include "app/audio/SilenceTrimmer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quindle::app {

SilenceTrimmer::Result SilenceTrimmer::trim(std::vector<float> samples, int sampleRate, double padding) {
  const std::size_t count = samples.size();
  // Below 50 Hz the integer division would give a frame of 0 samples, and the frame count would
  // divide by zero. At 16000 Hz a frame is 320 samples.
  if (sampleRate < 50) return {std::move(samples), 0, 0};
  const auto frame = static_cast<std::size_t>(sampleRate / 50);
  if (count <= 8 * frame) return {std::move(samples), 0, 0};

  const std::size_t frames = count / frame;
  std::vector<float> loudness(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    double sum = 0;
    for (std::size_t i = k * frame; i < (k + 1) * frame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    loudness[k] = static_cast<float>(std::sqrt(sum / static_cast<double>(frame)));
  }

  // A frame with a NaN sample has no loudness: it sorts last and is never loud.
  std::vector<float> sorted = loudness;
  const auto firstNan = std::partition(sorted.begin(), sorted.end(), [](float v) { return !std::isnan(v); });
  std::sort(sorted.begin(), firstNan);
  // Takes the level about 15 % up from the quietest frame as noise: 50 frames give 7.5, cut to 7,
  // so index 6.
  const auto idx = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(static_cast<double>(frames) * 0.15) - 1, 0);
  const float noise = sorted[static_cast<std::size_t>(idx)];
  // The floor keeps near-digital silence from making faint noise loud: noise 0.0005 gives 0.0025,
  // noise 0.002 gives 0.006.
  const float threshold = std::max(3.0F * noise, 0.0025F);

  const auto isLoud = [threshold](float v) { return v > threshold; };
  const auto first = std::find_if(loudness.begin(), loudness.end(), isLoud);
  if (first == loudness.end()) return {std::move(samples), 0, 0};
  const auto last = std::find_if(loudness.rbegin(), loudness.rend(), isLoud);
  const auto firstFrame = static_cast<std::size_t>(first - loudness.begin());
  // rend() - last is the frame's index plus one, hence the subtraction.
  const auto lastFrame = static_cast<std::size_t>(loudness.rend() - last) - 1;

  const double padSamples = padding > 0 ? std::floor(padding * sampleRate) : 0.0;
  // Clamping before the cast keeps a huge or infinite padding from overflowing size_t.
  const std::size_t pad = padSamples >= static_cast<double>(count) ? count : static_cast<std::size_t>(padSamples);
  // Compared before subtracting because the values are unsigned. At 16000 Hz with 0.25 s padding,
  // first loud frame 20 starts at 6400, so the cut falls at 2400, or 0.15 s.
  const std::size_t start = firstFrame * frame > pad ? firstFrame * frame - pad : 0;
  const std::size_t end = std::min((lastFrame + 1) * frame + std::min(pad, count), count);

  const double front = static_cast<double>(start) / sampleRate;
  const double tail = static_cast<double>(count - end) / sampleRate;
  if (start == 0 && end == count) return {std::move(samples), front, tail};
  return {std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                             samples.begin() + static_cast<std::ptrdiff_t>(end)),
          front, tail};
}

}  // namespace quindle::app
