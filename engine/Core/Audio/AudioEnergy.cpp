// Energy and voice measures of AudioProcessor.
#include "engine/Core/Audio/AudioProcessor.h"

#include "engine/Core/Audio/EnergyVAD.h"

#include <algorithm>
#include <cmath>

namespace quindle::engine {
namespace {

float rms(std::span<const float> x) {
  if (x.empty()) return 0.0f;
  // Summed in double so that small squares are not lost against a large running total in long
  // input.
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(x.size())));
}

}  // namespace

float AudioProcessor::calculateAverageEnergy(std::span<const float> of) { return rms(of); }

EnergyTriple AudioProcessor::calculateEnergy(std::span<const float> of) {
  EnergyTriple e;
  e.avg = rms(of);
  if (of.empty()) return e;
  e.max = 0.0f;
  // Starting from the first magnitude lets the minimum end above 0: {-0.5, 0.25} gives max 0.5 and
  // min 0.25.
  e.min = std::fabs(of[0]);
  for (const float v : of) {
    const float m = std::fabs(v);
    e.max = std::max(e.max, m);
    e.min = std::min(e.min, m);
  }
  return e;
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> of, std::optional<float> relativeTo) {
  // Silence gives log10(0), which is minus infinity; with the default reference it ends as 0 at
  // the lower clamp.
  const float level = 20.0f * std::log10(rms(of));
  const float reference = relativeTo ? 20.0f * std::log10(std::max(*relativeTo, 1e-8f)) : -60.0f;
  // Maps the reference level to 0 and full scale to 1: an RMS of 0.1 is -20 dB, and against -60 dB
  // that gives 40 / 60, about 0.67.
  const float relative = (level - reference) / (0.0f - reference);
  if (relative > 1.0f) return 1.0f;
  // Written as a negation so that NaN also becomes 0.
  if (!(relative >= 0.0f)) return 0.0f;
  return relative;
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> of, int chunkCount,
                                                                 int frameLengthSamples, int frameOverlapSamples,
                                                                 float energyThreshold) {
  std::vector<bool> flags;
  if (chunkCount <= 0 || frameLengthSamples <= 0) return flags;
  flags.reserve(static_cast<std::size_t>(chunkCount));
  const auto n = static_cast<std::int64_t>(of.size());
  for (int i = 0; i < chunkCount; ++i) {
    // Chunks past the end become empty spans with energy 0, so the result has chunkCount flags
    // however short the audio is.
    const std::int64_t begin = std::min<std::int64_t>(static_cast<std::int64_t>(i) * frameLengthSamples, n);
    // The overlap reaches into the next chunk: with length 1600 and overlap 160, chunk 1 covers
    // samples 1600 to 3360, cut off at the end of the audio.
    const std::int64_t end = std::clamp<std::int64_t>(begin + frameLengthSamples + frameOverlapSamples, begin, n);
    flags.push_back(rms(of.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin))) >
                    energyThreshold);
  }
  return flags;
}

bool AudioProcessor::isVoiceDetected(std::span<const float> in, float nextBufferInSeconds, float silenceThreshold) {
  const float buffers = nextBufferInSeconds / 0.1f;
  // Each value stands for 0.1 s. A negative or NaN duration asks for none, and the cap keeps the
  // conversion to an integer in range.
  const std::size_t wanted = buffers >= 0.0f ? static_cast<std::size_t>(std::min(buffers, 1.0e9f)) : 0;
  const std::span<const float> recent = in.last(std::min(wanted, in.size()));
  // The newest ten buffers are only looked at when there are no more than twenty.
  const std::size_t examined =
      std::min(recent.size(), std::max<std::size_t>(recent.size() > 10 ? recent.size() - 10 : 0, 10));
  // Of 30 recent values the oldest 20 are tested, of 15 the oldest 10, and of 8 all of them.
  return std::any_of(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(examined),
                     [&](float e) { return e > silenceThreshold; });
}

std::vector<std::pair<int, int>> AudioProcessor::calculateNonSilentChunks(std::span<const float> in) {
  const EnergyVAD vad(16000, 1600, 0, 0.02f);
  return vad.calculateActiveChunks(in);
}

}  // namespace quindle::engine
