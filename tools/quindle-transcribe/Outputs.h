// Where quindle-transcribe writes each result file, worked out and checked for every audio file before
// the first one is transcribed: a run that cannot write its results says so at once, not after an
// hour of work, and never replaces a file the user did not name as an output.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "tools/quindle-transcribe/Arguments.h"

namespace quindle::transcribe {

enum class Format { json, srt, vtt };

struct Output {
  Format format;
  std::size_t audio = 0;        // index into Arguments::audio
  bool standardOutput = false;  // "-"
  std::filesystem::path file;   // the path as named (empty for standard output)
};

// The outputs of every audio file, in the order of the audio files, or the message of the first problem.
[[nodiscard]] std::variant<std::vector<Output>, std::string> planOutputs(const Arguments& args);

[[nodiscard]] const char* optionOf(Format format);

}  // namespace quindle::transcribe
