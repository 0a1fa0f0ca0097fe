// The bridge between a transcript's lines and the speaker diarizer: the diarizer's speaker turns, and the
// assignment of a speaker to every line. Keeps no state; callable from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/TimedText.h"

namespace quindle::core::SpeakerSeparator {

// One speaker turn as the diarizer gives it.
struct Segment {
  std::string speaker;  // the diarizer's id, "S1", "S2", …
  double start = 0;     // seconds on the file's timeline
  double end = 0;
  bool operator==(const Segment&) const = default;
};

struct Assignment {
  std::vector<int> speakerOfLine;  // one index per line, numbered by first appearance from 0
  int speakerCount = 1;            // the number of different indices, at least 1
  bool operator==(const Assignment&) const = default;
};

// Who spoke when in a whole file's 16 kHz mono samples: a new diarizer with the community presets (and
// exactly `count` speakers when it is above 0), its models loaded from the standard models directory and
// downloaded there first when missing. The samples are read in place. Segments come in the diarizer's
// order. Throws what loading the models or diarizing throws (no speech at all is an error too).
[[nodiscard]] std::vector<Segment> separate(std::span<const float> samples, std::optional<int> count);

// Gives every line the speaker it overlaps most (else the one whose segment starts nearest to it), folds
// speakers with fewer than 8 lines into the line before, hands a new speaker's first words that finish
// the previous sentence (up to 8 of them) to the previous speaker, gives glued lines the speaker of the
// line before, and numbers the speakers by first appearance. Equal overlaps go to the id that comes first
// in `segments`. Segments and lines with a time that is not a finite number take part in no overlap and
// no nearest-start choice; such a line keeps the speaker of the line before.
[[nodiscard]] Assignment assign(const std::vector<TimedText>& lines, const std::vector<Segment>& segments);

}  // namespace quindle::core::SpeakerSeparator
