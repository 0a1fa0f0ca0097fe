// SpeakerSeparator::assign: who spoke each line, in five passes.
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/SpeakerSeparator.h"

namespace quindle::core::SpeakerSeparator {
namespace {

// A speaker with fewer lines than this is taken for a diarizer slip and folded into its neighbour.
constexpr std::size_t kRareLines = 8;
// How many words of a new speaker may still finish the previous speaker's sentence.
constexpr std::size_t kSentenceTail = 8;

bool endsSentence(std::string_view text) {
  return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

// The segments as parallel arrays, ids numbered by their first appearance in the list, so equal sums
// are settled by that order and never by a hash map's.
struct Timeline {
  std::vector<double> start, end;
  std::vector<int> id;
  int ids = 0;
};

Timeline timelineOf(const std::vector<Segment>& segments) {
  Timeline t;
  std::unordered_map<std::string, int> numbers;
  for (const Segment& s : segments) {
    if (!std::isfinite(s.start) || !std::isfinite(s.end)) continue;
    auto [it, added] = numbers.try_emplace(s.speaker, t.ids);
    if (added) ++t.ids;
    t.start.push_back(s.start);
    t.end.push_back(s.end);
    t.id.push_back(it->second);
  }
  return t;
}

// Pass 1: the id with the largest overlap, else the segment starting nearest; -1 when neither exists.
std::vector<int> rawSpeakers(const std::vector<TimedText>& lines, const Timeline& t) {
  std::vector<int> raw(lines.size(), -1);
  std::vector<double> sums(static_cast<std::size_t>(t.ids), 0.0);
  std::vector<char> touched(static_cast<std::size_t>(t.ids), 0);
  const std::size_t n = t.start.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double ls = lines[i].start;
    const double le = lines[i].end;
    if (!std::isfinite(ls) || !std::isfinite(le) || n == 0) continue;
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (ls < t.end[k] && t.start[k] < le) {
        const auto id = static_cast<std::size_t>(t.id[k]);
        sums[id] += std::min(le, t.end[k]) - std::max(ls, t.start[k]);
        touched[id] = 1;
        any = true;
      }
    }
    if (any) {
      int best = -1;
      double bestSum = -std::numeric_limits<double>::infinity();
      for (std::size_t id = 0; id < sums.size(); ++id) {
        if (touched[id] && sums[id] > bestSum) {
          best = static_cast<int>(id);
          bestSum = sums[id];
        }
        sums[id] = 0;
        touched[id] = 0;
      }
      raw[i] = best;
    } else {
      std::size_t nearest = 0;
      double nearestGap = std::fabs(t.start[0] - ls);
      for (std::size_t k = 1; k < n; ++k) {
        const double gap = std::fabs(t.start[k] - ls);
        if (gap < nearestGap) {
          nearest = k;
          nearestGap = gap;
        }
      }
      raw[i] = t.id[nearest];
    }
  }
  // Lines no segment could speak for keep the speaker of the line before.
  int previous = 0;
  for (int& s : raw) {
    if (s < 0) s = previous;
    previous = s;
  }
  return raw;
}

void foldRareSpeakers(std::vector<int>& speaker, int ids) {
  std::vector<std::size_t> lines(static_cast<std::size_t>(std::max(ids, 1)), 0);
  std::size_t distinct = 0;
  for (int s : speaker) {
    if (lines[static_cast<std::size_t>(s)]++ == 0) ++distinct;
  }
  if (distinct < 2) return;
  for (std::size_t i = 1; i < speaker.size(); ++i) {
    if (lines[static_cast<std::size_t>(speaker[i])] < kRareLines) speaker[i] = speaker[i - 1];
  }
}

void moveChangesToSentenceEnds(const std::vector<TimedText>& lines, std::vector<int>& speaker) {
  std::size_t d = 1;
  while (d < lines.size()) {
    if (speaker[d] == speaker[d - 1] || endsSentence(lines[d - 1].text)) {
      ++d;
      continue;
    }
    std::size_t p = d;
    const std::size_t last = std::min(lines.size(), d + kSentenceTail);
    while (p < last && !endsSentence(lines[p].text)) ++p;
    if (p == last) {
      ++d;
      continue;
    }
    for (std::size_t k = d; k <= p; ++k) speaker[k] = speaker[d - 1];
    d = p + 1;
  }
}

}  // namespace

Assignment assign(const std::vector<TimedText>& lines, const std::vector<Segment>& segments) {
  const Timeline timeline = timelineOf(segments);
  std::vector<int> speaker = rawSpeakers(lines, timeline);
  foldRareSpeakers(speaker, timeline.ids);
  moveChangesToSentenceEnds(lines, speaker);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].glue == true) speaker[i] = speaker[i - 1];
  }
  // Number the speakers by their first appearance.
  std::vector<int> number(static_cast<std::size_t>(std::max(timeline.ids, 1)), -1);
  int count = 0;
  for (int& s : speaker) {
    int& n = number[static_cast<std::size_t>(s)];
    if (n < 0) n = count++;
    s = n;
  }
  return {std::move(speaker), std::max(count, 1)};
}

}  // namespace quindle::core::SpeakerSeparator
