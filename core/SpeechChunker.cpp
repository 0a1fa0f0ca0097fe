#include "core/SpeechChunker.h"

#include "core/CoreLog.h"
#include "platform/foundation/logfile/LogFile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quindle::core {
namespace {

using Chunk = SpeechChunker::Chunk;

constexpr std::ptrdiff_t kWin = static_cast<std::ptrdiff_t>(SpeechChunker::kWindow);
constexpr std::ptrdiff_t kShortInput = 3200;  // 0.2 s: too short to judge, passed on whole
constexpr float kMinSpeechThreshold = 0.002F;
constexpr float kMinHoldThreshold = 0.0015F;
constexpr std::ptrdiff_t kBridgedQuietWindows = 30;    // 0.6 s of quiet stays inside one stretch
constexpr std::ptrdiff_t kEndNoiseMaxWindows = 50;     // 1 s
constexpr std::ptrdiff_t kEndNoiseMinGapWindows = 40;  // 0.8 s
constexpr std::ptrdiff_t kEndNoiseMinLoudWindows = 6;
constexpr std::ptrdiff_t kLongStretchWindows = 1250;  // 25 s, the most one engine call takes
constexpr std::ptrdiff_t kCutSearchFrom = 750;        // cut no earlier than 15 s into the stretch
constexpr std::ptrdiff_t kPadding = 4000;             // 0.25 s on each side of a stretch
constexpr std::ptrdiff_t kMaxGap = 6400;              // 0.4 s of a longer silence is kept
constexpr std::ptrdiff_t kMaxPiece = 400000;          // 25 s

struct Stretch {
  std::ptrdiff_t start;
  std::ptrdiff_t end;
};

// Root mean square of one 320-sample window, summed in double over eight independent lanes so that the
// compiler can keep the loop vectorised without reassociating one long chain.
float windowRms(const float* x) {
  double lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::ptrdiff_t i = 0; i < kWin; i += 8) {
    for (int k = 0; k < 8; ++k) {
      const double v = x[i + k];
      lanes[k] += v * v;
    }
  }
  const double sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  return static_cast<float>(std::sqrt(sum / static_cast<double>(kWin)));
}

std::vector<float> windowLoudness(std::span<const float> samples) {
  const auto windows = static_cast<std::ptrdiff_t>(samples.size()) / kWin;
  std::vector<float> loudness(static_cast<std::size_t>(windows));
  for (std::ptrdiff_t w = 0; w < windows; ++w) {
    loudness[static_cast<std::size_t>(w)] = windowRms(samples.data() + w * kWin);
  }
  return loudness;
}

// The 15th percentile of the window loudness, rounded down. A window holding a NaN sample has no defined
// loudness; it sorts above every other value so that it cannot pull the floor down.
float noiseFloor(const std::vector<float>& loudness) {
  std::vector<float> sorted = loudness;
  const auto firstNan = std::partition(sorted.begin(), sorted.end(), [](float v) { return !std::isnan(v); });
  std::sort(sorted.begin(), firstNan);
  const auto k = static_cast<std::ptrdiff_t>(static_cast<double>(sorted.size()) * 0.15);
  return sorted[static_cast<std::size_t>(std::max<std::ptrdiff_t>(k - 1, 0))];
}

std::vector<Stretch> findStretches(const std::vector<float>& loudness, float speech, float hold) {
  std::vector<Stretch> stretches;
  const auto windows = static_cast<std::ptrdiff_t>(loudness.size());
  std::ptrdiff_t i = 0;
  while (i < windows) {
    if (!(loudness[static_cast<std::size_t>(i)] > speech)) {
      ++i;
      continue;
    }
    std::ptrdiff_t end = i + 1;
    for (std::ptrdiff_t j = i + 1; j < windows; ++j) {
      if (loudness[static_cast<std::size_t>(j)] > hold) {
        end = j + 1;
      } else if (j - end >= kBridgedQuietWindows) {
        break;
      }
    }
    stretches.push_back({i, end});
    i = end;
  }
  return stretches;
}

std::ptrdiff_t loudWindows(const std::vector<float>& loudness, Stretch s, float speech) {
  std::ptrdiff_t count = 0;
  for (std::ptrdiff_t w = s.start; w < s.end; ++w) {
    count += loudness[static_cast<std::size_t>(w)] > speech ? 1 : 0;
  }
  return count;
}

// A short, faint sound well after the last speech (a breath, a click of the key) makes the engine invent
// words; it is dropped when it is much weaker than the speech before it.
void dropFaintEndNoise(std::vector<Stretch>& stretches, const std::vector<float>& loudness, float speech) {
  if (stretches.size() < 2) return;
  const Stretch last = stretches.back();
  const std::ptrdiff_t previousEnd = stretches[stretches.size() - 2].end;

  std::vector<float> speechLoudness;
  for (std::size_t k = 0; k + 1 < stretches.size(); ++k) {
    for (std::ptrdiff_t w = stretches[k].start; w < stretches[k].end; ++w) {
      const float v = loudness[static_cast<std::size_t>(w)];
      if (v > speech) speechLoudness.push_back(v);
    }
  }
  float median = 0;
  if (!speechLoudness.empty()) {
    const auto mid = speechLoudness.begin() + static_cast<std::ptrdiff_t>(speechLoudness.size() / 2);
    std::nth_element(speechLoudness.begin(), mid, speechLoudness.end());
    median = *mid;
  }

  float peak = 0;
  for (std::ptrdiff_t w = last.start; w < last.end; ++w) {
    peak = std::max(peak, loudness[static_cast<std::size_t>(w)]);
  }
  const std::ptrdiff_t loud = loudWindows(loudness, last, speech);

  const bool faint = loud < kEndNoiseMinLoudWindows || peak < 0.3F * median;
  if (last.end - last.start < kEndNoiseMaxWindows && last.start - previousEnd >= kEndNoiseMinGapWindows && median > 0 &&
      faint) {
    stretches.pop_back();
    using platform::logfile::fixed;
    CoreLog::write("chunker: dropped faint end noise (" +
                   fixed(static_cast<double>((last.end - last.start) * kWin) / SpeechChunker::kSampleRate, 1) + "s, " +
                   std::to_string(loud) + " loud windows, peak " +
                   fixed(static_cast<double>(peak / median * 100.0F), 0) + " % of speech)");
  }
}

// Cuts every stretch longer than one engine call at its quietest window between 15 s and 25 s.
std::vector<Stretch> cutLongStretches(const std::vector<Stretch>& stretches, const std::vector<float>& loudness) {
  std::vector<Stretch> out;
  out.reserve(stretches.size());
  for (Stretch s : stretches) {
    while (s.end - s.start > kLongStretchWindows) {
      std::ptrdiff_t cut = s.start + kCutSearchFrom;
      float best = loudness[static_cast<std::size_t>(cut)];
      for (std::ptrdiff_t w = cut + 1; w < s.start + kLongStretchWindows; ++w) {
        const float v = loudness[static_cast<std::size_t>(w)];
        // A NaN window is never the quietest; the first finite one after a NaN start replaces it.
        if (v < best || (std::isnan(best) && !std::isnan(v))) {
          best = v;
          cut = w;
        }
      }
      out.push_back({s.start, cut});
      s.start = cut;
    }
    out.push_back(s);
  }
  return out;
}

// Collects a piece's spans first and copies its audio once, at the exact size, when it closes: growing
// the sample list stretch by stretch would copy and page in every piece several times.
struct PieceBuilder {
  std::vector<Chunk::Span> spans;
  std::ptrdiff_t size = 0;
  double speechSeconds = 0;

  void closeInto(std::vector<Chunk>& out, std::span<const float> input, float threshold) {
    if (size == 0) return;
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(size));
    for (const Chunk::Span& span : spans) {
      const auto from = input.begin() + span.originalStart;
      samples.insert(samples.end(), from, from + span.length);
    }
    out.push_back(Chunk{std::move(samples), speechSeconds, threshold, std::move(spans)});
    spans = {};
    size = 0;
    speechSeconds = 0;
  }
};

}  // namespace

std::vector<Chunk> SpeechChunker::chunks(std::span<const float> samples, bool holdQuietSpeech) {
  const auto n = static_cast<std::ptrdiff_t>(samples.size());
  if (n == 0) return {};
  if (n <= kShortInput) {
    Chunk only{std::vector<float>(samples.begin(), samples.end()),
               static_cast<double>(n) / kSampleRate,
               kMinSpeechThreshold,
               {{0, 0, n}}};
    std::vector<Chunk> out;
    out.push_back(std::move(only));
    return out;
  }

  const std::vector<float> loudness = windowLoudness(samples);
  const float floor = noiseFloor(loudness);
  const float speech = std::max(3.0F * floor, kMinSpeechThreshold);
  const float hold = holdQuietSpeech ? std::max(1.6F * floor, kMinHoldThreshold) : speech;

  std::vector<Stretch> stretches = findStretches(loudness, speech, hold);
  if (stretches.empty()) return {};
  dropFaintEndNoise(stretches, loudness, speech);
  stretches = cutLongStretches(stretches, loudness);

  std::vector<Chunk> out;
  PieceBuilder piece;
  std::ptrdiff_t paddedEnd = 0;
  for (const Stretch& s : stretches) {
    const std::ptrdiff_t from = std::max(s.start * kWin - kPadding, paddedEnd);
    const std::ptrdiff_t to = std::min(s.end * kWin + kPadding, n);
    if (to <= from) continue;

    std::ptrdiff_t gap = 0;
    if (piece.size > 0) {
      gap = std::min(std::max<std::ptrdiff_t>(from - paddedEnd, 0), kMaxGap);
      if (piece.size + gap + (to - from) > kMaxPiece) {
        piece.closeInto(out, samples, speech);
        gap = 0;
      }
    }
    piece.spans.push_back({piece.size, from - gap, (to - from) + gap});
    piece.size += (to - from) + gap;
    paddedEnd = to;
    piece.speechSeconds += static_cast<double>(loudWindows(loudness, s, speech) * kWin) / kSampleRate;
  }
  piece.closeInto(out, samples, speech);
  return out;
}

std::ptrdiff_t SpeechChunker::quietestMiddle(std::span<const float> samples) {
  const auto n = static_cast<std::ptrdiff_t>(samples.size());
  if (n < 3520) return n / 2;
  const std::ptrdiff_t windows = n / kWin;
  std::ptrdiff_t best = windows / 2;
  float bestValue = FLT_MAX;
  for (std::ptrdiff_t w = windows * 35 / 100; w < windows * 65 / 100; ++w) {
    const float v = windowRms(samples.data() + w * kWin);
    if (v < bestValue) {
      bestValue = v;
      best = w;
    }
  }
  return best * kWin;
}

double SpeechChunker::speechSeconds(std::span<const float> slice, float threshold) {
  const auto windows = static_cast<std::ptrdiff_t>(slice.size()) / kWin;
  std::ptrdiff_t count = 0;
  for (std::ptrdiff_t w = 0; w < windows; ++w) {
    count += windowRms(slice.data() + w * kWin) > threshold ? 1 : 0;
  }
  return static_cast<double>(count * kWin) / kSampleRate;
}

std::ptrdiff_t SpeechChunker::quietestOffset(std::span<const float> slice) {
  const auto windows = static_cast<std::ptrdiff_t>(slice.size()) / kWin;
  if (windows == 0) return 0;
  std::ptrdiff_t best = 0;
  float bestValue = windowRms(slice.data());
  for (std::ptrdiff_t w = 1; w < windows; ++w) {
    const float v = windowRms(slice.data() + w * kWin);
    // A NaN window is never "quieter"; the first finite one replaces a NaN start.
    if (v < bestValue || (std::isnan(bestValue) && !std::isnan(v))) {
      bestValue = v;
      best = w;
    }
  }
  return best * kWin;
}

double SpeechChunker::Chunk::originalSeconds(double seconds) const {
  if (spans.empty()) return seconds;
  const double x = seconds * kSampleRate;
  // Engine times are finite; anything else is clamped rather than converted with undefined behaviour.
  std::int64_t b = 0;
  if (std::isnan(x)) {
    b = 0;
  } else if (x >= 9.2e18) {
    b = std::numeric_limits<std::int64_t>::max();
  } else if (x <= -9.2e18) {
    b = std::numeric_limits<std::int64_t>::min();
  } else {
    b = static_cast<std::int64_t>(x);
  }
  auto it =
      std::upper_bound(spans.begin(), spans.end(), b, [](std::int64_t v, const Span& s) { return v < s.pieceStart; });
  const Span& span = it == spans.begin() ? spans.front() : *std::prev(it);
  const std::int64_t offset = std::clamp<std::int64_t>(b - span.pieceStart, 0, span.length);
  return static_cast<double>(span.originalStart + offset) / kSampleRate;
}

}  // namespace quindle::core
