// Turning a whole audio or video file into a transcript. So far: the clean-up of the file's word list.
#pragma once

#include <vector>

#include "core/TimedText.h"

namespace quindle::core {

class FileTranscriber {
 public:
  // Drops the stock sentences a speech model invents on a file's words: those at the very beginning,
  // every sentence that is only "amen", and stock sentences repeated back to back. A single stock
  // sentence inside the text (someone really saying thanks) stays. Sentences end at a line ending in
  // ".", "!" or "?". Kept lines come back unchanged and in order; the number of dropped lines is logged.
  [[nodiscard]] static std::vector<TimedText> dropIntroStockPhrases(const std::vector<TimedText>& lines);
};

}  // namespace quindle::core
