// The command line of quindle-transcribe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::transcribe {

struct Arguments {
  bool help = false;
  bool version = false;
  bool listLanguages = false;
  std::optional<std::string> language;
  bool wordTimestamps = false;
  bool wordCues = false;
  bool downloadTokenizer = false;
  std::optional<int> fallbackCount;
  std::optional<int> threads;
  // As given: a file, a folder, or "-" for standard output.
  std::optional<std::string> json, srt, vtt;
  std::filesystem::path modelDir;
  std::vector<std::string> audio;
};

// Fills `args` from the command line; the message of the first problem, or nullopt when it is usable.
[[nodiscard]] std::optional<std::string> parseArguments(int argc, const char* const* argv, Arguments& args);

// `text` as it may be shown in a message: at most `limit` characters, control characters escaped.
[[nodiscard]] std::string printable(std::string_view text, std::size_t limit = 40);

}  // namespace quindle::transcribe
