#include "tools/quindle-transcribe/Outputs.h"

#include <map>
#include <optional>
#include <system_error>

#include "engine/Core/Results/ResultFile.h"

namespace quindle::transcribe {

namespace fs = std::filesystem;

namespace {

const char* extensionOf(Format format) {
  switch (format) {
    case Format::json:
      return ".json";
    case Format::srt:
      return ".srt";
    case Format::vtt:
      return ".vtt";
  }
  return "";
}

std::string inQuotes(const fs::path& path) { return "'" + path.string() + "'"; }

// One name for the file a path ends at, so that two spellings of one file compare equal.
fs::path identity(const fs::path& file) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(file, ec);
  return ec ? fs::absolute(file, ec) : canonical;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return identity(a) == identity(b);
}

}  // namespace

const char* optionOf(Format format) {
  switch (format) {
    case Format::json:
      return "--json";
    case Format::srt:
      return "--srt";
    case Format::vtt:
      return "--vtt";
  }
  return "";
}

std::variant<std::vector<Output>, std::string> planOutputs(const Arguments& args) {
  const std::pair<Format, const std::optional<std::string>*> asked[] = {
      {Format::json, &args.json}, {Format::srt, &args.srt}, {Format::vtt, &args.vtt}};
  std::vector<Output> outputs;
  const char* toStandardOutput = nullptr;
  for (const auto& [format, value] : asked) {
    if (!*value) continue;
    const std::string& named = **value;
    const char* option = optionOf(format);
    if (named == "-") {
      if (args.audio.size() > 1) {
        return std::string(option) + " - writes one result to standard output; name a folder for several audio files";
      }
      if (toStandardOutput != nullptr) {
        return std::string(toStandardOutput) + " and " + option + " cannot both write to standard output";
      }
      toStandardOutput = option;
      outputs.push_back({format, 0, true, {}});
      continue;
    }
    std::error_code ec;
    const bool folder = fs::is_directory(named, ec);
    if (args.audio.size() > 1 && !folder) {
      return "with several audio files, " + std::string(option) + " " + inQuotes(named) + " must be an existing folder";
    }
    for (std::size_t i = 0; i < args.audio.size(); ++i) {
      const fs::path file =
          folder ? fs::path(named) / (fs::path(args.audio[i]).stem().string() + extensionOf(format)) : fs::path(named);
      outputs.push_back({format, i, false, file});
    }
  }

  // Each file may be written, and none is an audio file of this run or another output of it.
  std::vector<fs::path> targets(outputs.size());
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const Output& o = outputs[k];
    if (o.standardOutput) continue;
    const auto target = engine::resultFileTarget(o.file);
    if (!target.writable()) return std::string(optionOf(o.format)) + ": " + target.problem;
    targets[k] = target.file;
    for (const auto& audio : args.audio) {
      if (sameFile(target.file, audio)) {
        return std::string(optionOf(o.format)) + " " + inQuotes(o.file) + " is the audio file " + inQuotes(audio) +
               "; an input is never replaced by a result";
      }
    }
    for (std::size_t j = 0; j < k; ++j) {
      const Output& earlier = outputs[j];
      if (earlier.standardOutput || !sameFile(targets[j], target.file)) continue;
      if (earlier.audio != o.audio) {
        return inQuotes(args.audio[earlier.audio]) + " and " + inQuotes(args.audio[o.audio]) + " would both write " +
               inQuotes(o.file) + "; give them different names or transcribe them in separate runs";
      }
      return std::string(optionOf(earlier.format)) + " and " + optionOf(o.format) + " both name " + inQuotes(o.file);
    }
  }
  return outputs;
}

}  // namespace quindle::transcribe
