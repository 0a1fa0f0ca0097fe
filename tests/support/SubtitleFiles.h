// Checks of subtitle files as players read them: SubRip cues numbered from 1 with "HH:MM:SS,mmm -->
// HH:MM:SS,mmm" times, WebVTT with its "WEBVTT" header and "[HH:]MM:SS.mmm" times; in both, every cue
// ends no earlier than it starts and starts no earlier than the cue before it ends.
#pragma once

#include <string>

namespace quindle::testsupport {

// An empty text when the file is valid; otherwise what is wrong, naming the line.
[[nodiscard]] std::string subripProblem(const std::string& text);
[[nodiscard]] std::string webvttProblem(const std::string& text);

}  // namespace quindle::testsupport
