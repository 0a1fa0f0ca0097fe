#include "core/SpeakerSeparator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using quindle::core::TimedText;
using quindle::core::SpeakerSeparator::assign;
using quindle::core::SpeakerSeparator::Assignment;
using quindle::core::SpeakerSeparator::Segment;

// One word a second: word i spans [i, i + 1). Texts are "w<i>"; a "." is added after the words listed.
std::vector<TimedText> words(int count, std::vector<int> sentenceEnds = {}) {
  std::vector<TimedText> lines;
  for (int i = 0; i < count; ++i) {
    std::string text = "w" + std::to_string(i);
    for (int end : sentenceEnds) {
      if (end == i) text += ".";
    }
    lines.push_back({static_cast<double>(i), i + 1.0, text, std::nullopt});
  }
  return lines;
}

// Segments from speaker runs: {"S1", 10} then {"S2", 3} covers words 0-9 with S1, 10-12 with S2.
std::vector<Segment> runs(std::vector<std::pair<std::string, int>> spans) {
  std::vector<Segment> segments;
  double at = 0;
  for (const auto& [id, length] : spans) {
    segments.push_back({id, at, at + length});
    at += length;
  }
  return segments;
}

std::vector<int> speakers(std::vector<std::pair<int, int>> spans) {
  std::vector<int> out;
  for (const auto& [speaker, length] : spans) out.insert(out.end(), static_cast<std::size_t>(length), speaker);
  return out;
}

TEST(SpeakerAssignment, Cases) {
  struct Case {
    const char* name;
    std::vector<TimedText> lines;
    std::vector<Segment> segments;
    Assignment want;
  };
  std::vector<TimedText> glued = words(20, {9, 19});
  glued[10].glue = true;  // a token that attaches to the word before it
  // Every word a sentence of its own, so no change of speaker is moved to a sentence end.
  std::vector<int> allEnds;
  for (int i = 0; i < 20; ++i) allEnds.push_back(i);
  const std::vector<TimedText> sentences = words(20, allEnds);
  // Words 1-9 are S1's and 10-19 S2's; who says word 0 decides who is numbered 0.
  auto withFirstWord = [](std::vector<Segment> first) {
    first.push_back({"S1", 1, 10});
    first.push_back({"S2", 10, 20});
    return first;
  };
  const std::vector<int> s2First = speakers({{0, 1}, {1, 9}, {0, 10}});
  const Case cases[] = {
      {"no lines", {}, runs({{"S1", 5}}), {{}, 1}},
      {"no segments", words(3), {}, {{0, 0, 0}, 1}},
      {"the most overlap wins", sentences, withFirstWord({{"S1", 0, 0.4}, {"S2", 0.4, 1}}), {s2First, 2}},
      {"sums per id win over the single longest segment",
       sentences,
       withFirstWord({{"S2", 0, 0.3}, {"S1", 0.3, 0.7}, {"S2", 0.7, 1.0}}),
       {s2First, 2}},
      // Word 9 touches neither segment: S1 ends where it starts, and S2's start is nearer than S1's.
      {"between two segments the nearest start wins",
       sentences,
       {{"S1", 0, 9}, {"S2", 10.2, 20}},
       {speakers({{0, 9}, {1, 11}}), 2}},
      {"a third speaker of 7 lines is folded",
       words(30, {9, 16, 29}),
       runs({{"S1", 10}, {"S3", 7}, {"S2", 13}}),
       {speakers({{0, 17}, {1, 13}}), 2}},
      {"a third speaker of 8 lines stays",
       words(31, {9, 17, 30}),
       runs({{"S1", 10}, {"S3", 8}, {"S2", 13}}),
       {speakers({{0, 10}, {1, 8}, {2, 13}}), 3}},
      {"a rare first speaker keeps its lines up to the first frequent one",
       words(20, {2, 19}),
       runs({{"S9", 3}, {"S1", 17}}),
       {speakers({{0, 3}, {1, 17}}), 2}},
      {"a change 3 words before a sentence end moves 4 words",
       words(30, {18, 29}),
       runs({{"S1", 15}, {"S2", 15}}),
       {speakers({{0, 19}, {1, 11}}), 2}},
      {"a sentence end on the ninth word moves nothing",
       words(30, {23, 29}),
       runs({{"S1", 15}, {"S2", 15}}),
       {speakers({{0, 15}, {1, 15}}), 2}},
      {"a sentence end on the eighth word moves 8",
       words(30, {22, 29}),
       runs({{"S1", 15}, {"S2", 15}}),
       {speakers({{0, 23}, {1, 7}}), 2}},
      {"a glued line takes the speaker of the word before",
       glued,
       runs({{"S1", 10}, {"S2", 10}}),
       {speakers({{0, 11}, {1, 9}}), 2}},
      {"the first speaker heard becomes 0",
       words(20, {9, 19}),
       runs({{"S2", 10}, {"S1", 10}}),
       {speakers({{0, 10}, {1, 10}}), 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(assign(c.lines, c.segments), c.want);
  }
}

// The tie must not depend on the order in which ids were hashed: swapping the ids' names keeps the winner
// the one listed first.
TEST(SpeakerAssignment, TiesFollowTheSegmentListNotTheIdNames) {
  const auto lines = words(20, {9, 19});
  for (const auto& [first, second] : {std::pair{"S1", "S2"}, std::pair{"S2", "S1"}, std::pair{"B", "A"}}) {
    SCOPED_TRACE(first);
    // Line 0 overlaps both ids equally; the rest are clear.
    std::vector<Segment> segments = {{first, 0, 0.5}, {second, 0.5, 1}, {first, 1, 10}, {second, 10, 20}};
    const Assignment got = assign(lines, segments);
    EXPECT_EQ(got.speakerOfLine, speakers({{0, 10}, {1, 10}}));
  }
}

TEST(SpeakerAssignment, TimesThatAreNotNumbersAreIgnored) {
  auto lines = words(20, {9, 19});
  lines[3].start = NAN;
  const std::vector<Segment> segments = {{"S1", NAN, 5}, {"S2", 0, 10}, {"S1", 10, INFINITY}, {"S1", 10, 20}};
  const Assignment got = assign(lines, segments);
  EXPECT_EQ(got.speakerOfLine, speakers({{0, 10}, {1, 10}}));
  EXPECT_EQ(got.speakerCount, 2);

  // Nothing usable at all: every line speaks as the one before, which is speaker 0.
  EXPECT_EQ(assign(words(3), {{"S1", NAN, NAN}}), (Assignment{{0, 0, 0}, 1}));
}

}  // namespace
