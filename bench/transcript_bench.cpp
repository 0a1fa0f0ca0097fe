// A three-hour file's transcript (27,000 word lines, 2,000 diarizer segments, 4 speakers): speaker
// assignment, turns with suggested names, and the HTML page. Beside them, as the baseline, one join of
// all the lines' texts: the least any of these steps does with the words.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/SpeakerSeparator.h"
#include "core/TimedText.h"
#include "core/Transcript.h"
#include "core/TranscriptHTML.h"

namespace {

using quindle::core::TimedText;
using quindle::core::Transcript;
using quindle::core::SpeakerSeparator::Segment;

constexpr int kLines = 27000;
constexpr int kSegments = 2000;
constexpr int kSpeakers = 4;
constexpr double kSeconds = 3 * 3600;

struct Fixture {
  std::vector<TimedText> lines;
  std::vector<Segment> segments;
  Transcript transcript;
};

// Built on the first call and shared after that. Each benchmark calls this before its timing loop,
// so neither the building nor the assignment below counts in its figure. The fixed seed makes the
// benchmarks of one run, and repeated runs of one build, work on the same words and segments.
const Fixture& threeHours() {
  static const Fixture fixture = [] {
    Fixture f;
    std::mt19937 gen(7);
    const std::array<const char*, 16> vocabulary = {"und",    "dann",     "haben", "wir",  "das",   "Projekt",
                                                    "Zahlen", "gesehen",  "aber",  "noch", "nicht", "ganz",
                                                    "über",   "Menschen", "die",   "Größe"};
    const std::array<const char*, 4> names = {"Greta", "Tom", "Özlem", "Jonas"};
    std::uniform_int_distribution<std::size_t> word(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> sentence(6, 18);
    const double step = kSeconds / kLines;
    // Counts down the words left in the sentence; the word that brings it to 0 gets the full stop,
    // and a new length of 6 to 18 is drawn.
    int untilEnd = sentence(gen);
    for (int i = 0; i < kLines; ++i) {
      std::string text = vocabulary[word(gen)];
      if (--untilEnd == 0) {
        text += ".";
        untilEnd = sentence(gen);
      }
      f.lines.push_back({i * step, i * step + step * 0.8, std::move(text), std::nullopt});
    }
    // Each speaker introduces themself once, early on.
    for (int s = 0; s < kSpeakers; ++s) {
      const int at = 200 + s * 900;
      f.lines[at].text = "ich";
      f.lines[at + 1].text = "bin";
      f.lines[at + 2].text = names[static_cast<std::size_t>(s)];
    }
    // Segments of varying length that tile the file, with a speaker chosen at random for each.
    std::uniform_real_distribution<double> weight(0.2, 1.8);
    std::uniform_int_distribution<int> who(1, kSpeakers);
    std::vector<double> lengths;
    double total = 0;
    // The raw lengths are summed first because the loop below needs the total to scale them to
    // exactly the file's length. With weights averaging 1.0 the total is near 2000, so a segment
    // averages 5.4 s and ranges from about 1 to 10 s.
    for (int k = 0; k < kSegments; ++k) total += lengths.emplace_back(weight(gen));
    double at = 0;
    for (double length : lengths) {
      const double seconds = length / total * kSeconds;
      // Each draw of S1 to S4 is independent, so neighbouring segments can carry the same speaker.
      f.segments.push_back({"S" + std::to_string(who(gen)), at, at + seconds});
      at += seconds;
    }
    const auto assignment = quindle::core::SpeakerSeparator::assign(f.lines, f.segments);
    f.transcript.sourceName = "Drei Stunden";
    // A fixed date, 19710 days after the clock's epoch, keeps the rendered input the same from run
    // to run.
    f.transcript.recordedAt = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 54);
    f.transcript.durationSeconds = kSeconds;
    f.transcript.lines = f.lines;
    f.transcript.speakerOfLine = assignment.speakerOfLine;
    f.transcript.speakerCount = assignment.speakerCount;
    f.transcript.names = {"Greta", "Tom"};
    return f;
  }();
  return fixture;
}

void BM_BaselineJoinAllLines(benchmark::State& state) {
  const Fixture& f = threeHours();
  for (auto _ : state) {
    std::string text = TimedText::join(f.lines);
    // Keeps the compiler from dropping a join whose result nobody reads.
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_BaselineJoinAllLines)->Unit(benchmark::kMillisecond);

void BM_AssignThreeHours(benchmark::State& state) {
  const Fixture& f = threeHours();
  int speakers = 0;
  for (auto _ : state) {
    const auto assignment = quindle::core::SpeakerSeparator::assign(f.lines, f.segments);
    speakers = assignment.speakerCount;
    benchmark::DoNotOptimize(assignment.speakerOfLine.data());
  }
  // Taken from the last pass, since the assignment itself ends with each iteration. It shows that
  // the timed work produced speakers.
  state.counters["speakers"] = speakers;
}
BENCHMARK(BM_AssignThreeHours)->Unit(benchmark::kMillisecond);

void BM_TurnsAndSuggestedNamesThreeHours(benchmark::State& state) {
  const Fixture& f = threeHours();
  std::size_t turns = 0;
  std::size_t named = 0;
  for (auto _ : state) {
    const auto all = f.transcript.turns();
    const auto names = f.transcript.suggestedNames();
    turns = all.size();
    // Reset in each pass; otherwise the counter would grow with the number of iterations.
    named = 0;
    for (const auto& name : names) named += name.empty() ? 0 : 1;
    benchmark::DoNotOptimize(all.data());
  }
  state.counters["turns"] = static_cast<double>(turns);
  state.counters["named"] = static_cast<double>(named);
}
BENCHMARK(BM_TurnsAndSuggestedNamesThreeHours)->Unit(benchmark::kMillisecond);

void BM_RenderThreeHours(benchmark::State& state) {
  const Fixture& f = threeHours();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = quindle::core::TranscriptHTML::render(f.transcript, true);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderThreeHours)->Unit(benchmark::kMillisecond);

// Uses the same transcript as the HTML benchmark, so the two times can be compared directly.
void BM_RenderMarkdownThreeHours(benchmark::State& state) {
  const Fixture& f = threeHours();
  for (auto _ : state) {
    const std::string text = quindle::core::TranscriptHTML::renderMarkdown(f.transcript, true);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_RenderMarkdownThreeHours)->Unit(benchmark::kMillisecond);

}  // namespace
