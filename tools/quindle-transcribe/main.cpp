// quindle-transcribe: transcribes audio or video files with a model folder (or a standard Whisper
// checkpoint folder, imported on the fly) and prints each file's text after its name.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/Core/Audio/AudioProcessor.h"
#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Facade/Sonarel.h"
#include "engine/Core/Results/ResultWriters.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace {

namespace fs = std::filesystem;
using namespace quindle::engine;

constexpr const char* kUsage =
    "usage: quindle-transcribe [--language CODE] [--word-timestamps] [--temperature-fallback-count N]\n"
    "                          [--json FILE] [--srt FILE] [--vtt FILE] MODEL_DIR AUDIO...\n"
    "\n"
    "Transcribes each AUDIO (any audio or video file) with the model in MODEL_DIR and prints one line per\n"
    "file: its name, a colon and the text. MODEL_DIR is a compiled model folder, or a standard Whisper\n"
    "checkpoint folder (config.json, model.safetensors, tokenizer.json), which is imported into a\n"
    "temporary folder first. Without --language the spoken language is detected.\n"
    "\n"
    "  --language CODE     the spoken language, such as en or de\n"
    "  --word-timestamps   time every word (written to the JSON file)\n"
    "  --temperature-fallback-count N\n"
    "                      how often a window that decodes badly is tried again at a higher\n"
    "                      temperature (default 5; 0 decodes greedily once, reproducibly)\n"
    "  --json FILE         write the result as JSON\n"
    "  --srt FILE          write SubRip subtitles\n"
    "  --vtt FILE          write WebVTT subtitles\n"
    "With several AUDIO files, FILE must be an existing folder; each file's result is written there\n"
    "under the audio file's name. Progress of files longer than 30 s goes to standard error.\n"
    "Exit status: 0 when every file was transcribed, 1 when one failed, 2 for a usage error.\n";

struct Arguments {
  std::optional<std::string> language;
  bool wordTimestamps = false;
  std::optional<int> fallbackCount;
  std::optional<fs::path> json, srt, vtt;
  fs::path modelDir;
  std::vector<std::string> audio;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "quindle-transcribe: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Parses the command line; a message when it is not usable.
std::optional<std::string> parse(int argc, char** argv, Arguments& args) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--word-timestamps") {
      args.wordTimestamps = true;
    } else if (a == "--temperature-fallback-count") {
      const auto v = value();
      if (!v) return a + " needs a value";
      try {
        std::size_t used = 0;
        const int n = std::stoi(*v, &used);
        if (used != v->size() || n < 0 || n > 100) throw std::out_of_range(*v);
        args.fallbackCount = n;
      } catch (const std::exception&) {
        return a + " must be a whole number from 0 to 100, not '" + *v + "'";
      }
    } else if (a == "--language" || a == "--json" || a == "--srt" || a == "--vtt") {
      const auto v = value();
      if (!v || v->empty()) return a + " needs a value";
      if (a == "--language") args.language = *v;
      if (a == "--json") args.json = *v;
      if (a == "--srt") args.srt = *v;
      if (a == "--vtt") args.vtt = *v;
    } else if (a == "--") {
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() < 2) return "a model folder and at least one audio file are needed";
  args.modelDir = positional.front();
  args.audio.assign(positional.begin() + 1, positional.end());
  if (args.language && !Constants::languageCodes().contains(*args.language)) {
    return "unknown language code '" + *args.language + "'";
  }
  for (const auto* file : {&args.json, &args.srt, &args.vtt}) {
    std::error_code ec;
    if (*file && args.audio.size() > 1 && !fs::is_directory(**file, ec)) {
      return "with several audio files, " + (*file)->string() + " must be an existing folder";
    }
  }
  return std::nullopt;
}

// A checkpoint in the hub layout lives in its own folder; the engine loads compiled-model folders.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "quindle-transcribe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool isCheckpoint(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "config.json", ec) && fs::exists(folder / "model.safetensors", ec) &&
         !fs::exists(folder / "MelSpectrogram.mlmodelc", ec);
}

// The text on one line: line breaks become blanks, outer blanks go.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

enum class Format { json, srt, vtt };

// Writes one result file where FILE (or FILE/<audio name> for a folder) says; false after a message.
bool writeResult(Format format, const fs::path& target, const std::string& audio, const TranscriptionResult& result) {
  const char* extension = format == Format::json ? ".json" : format == Format::srt ? ".srt" : ".vtt";
  std::error_code ec;
  const fs::path file = fs::is_directory(target, ec) ? target / (fs::path(audio).stem().string() + extension) : target;
  const std::string folder = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
  const std::string name = file.stem().string();
  WriteResult written;
  switch (format) {
    case Format::json:
      written = WriteJSON(folder).write(result, name);
      break;
    case Format::srt:
      written = WriteSRT(folder).write(result, name);
      break;
    case Format::vtt:
      written = WriteVTT(folder).write(result, name);
      break;
  }
  if (!written.succeeded()) {
    std::fprintf(stderr, "quindle-transcribe: %s cannot be written: %s\n", file.c_str(), written.error.c_str());
    return false;
  }
  // The writers name the file after its format; a FILE with another extension is honoured by a rename.
  const fs::path produced = fs::path(folder) / (name + extension);
  if (produced != file) {
    fs::rename(produced, file, ec);
    if (ec) {
      std::fprintf(stderr, "quindle-transcribe: %s cannot be written: %s\n", file.c_str(), ec.message().c_str());
      return false;
    }
  }
  return true;
}

bool transcribeOne(Sonarel& engine, const Arguments& args, const std::string& audio) {
  std::vector<float> samples;
  try {
    samples = AudioProcessor::loadAudioAsFloatArray(audio);
  } catch (const WhisperError& e) {
    std::fprintf(stderr, "%s: error: %s\n", audio.c_str(), e.message().c_str());
    return false;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: error: %s\n", audio.c_str(), e.what());
    return false;
  }
  const double seconds = static_cast<double>(samples.size()) / Sonarel::sampleRate;
  const bool showProgress = seconds > Sonarel::chunkLength;
  engine.segmentDiscoveryCallback = nullptr;
  if (showProgress) {
    engine.segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) {
      if (segments.empty()) return;
      const double done = std::min(static_cast<double>(segments.back().end), seconds);
      std::fprintf(stderr, "\r%s: %3d%% (%.0f of %.0f s)", audio.c_str(), static_cast<int>(100 * done / seconds), done,
                   seconds);
      std::fflush(stderr);
    };
  }

  DecodingOptions options;
  options.language = args.language;
  options.detectLanguage = !args.language.has_value();
  options.wordTimestamps = args.wordTimestamps;
  if (args.fallbackCount) options.temperatureFallbackCount = *args.fallbackCount;
  // Subtitles and JSON are read by people and players, not by a decoder: no control tokens in them.
  options.skipSpecialTokens = true;
  TranscriptionResult result;
  try {
    const auto results = engine.transcribe(std::span<const float>(samples), options, {});
    if (!results.empty()) result = results.front();
  } catch (const WhisperError& e) {
    if (showProgress) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s: error: %s\n", audio.c_str(), e.message().c_str());
    return false;
  } catch (const std::exception& e) {
    if (showProgress) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s: error: %s\n", audio.c_str(), e.what());
    return false;
  }
  if (showProgress) std::fprintf(stderr, "\r%s: 100%% (%.0f of %.0f s)\n", audio.c_str(), seconds, seconds);
  std::printf("%s: %s\n", audio.c_str(), oneLine(result.text).c_str());
  std::fflush(stdout);

  bool ok = true;
  if (args.json) ok &= writeResult(Format::json, *args.json, audio, result);
  // A cue without words shows nothing and only clutters a subtitle file; the JSON keeps every segment.
  TranscriptionResult spoken = result;
  std::erase_if(spoken.segments, [](const TranscriptionSegment& s) { return oneLine(s.text).empty(); });
  // The decoder may choose a timestamp below an earlier one or past the end of the audio; a player needs
  // cues that neither run backwards, nor start before the cue they follow, nor outlast the recording.
  const auto duration = static_cast<float>(seconds);
  float previousStart = 0;
  for (auto& segment : spoken.segments) {
    segment.start = std::min(std::max(segment.start, previousStart), duration);
    segment.end = std::min(std::max(segment.end, segment.start), duration);
    previousStart = segment.start;
  }
  if (args.srt) ok &= writeResult(Format::srt, *args.srt, audio, spoken);
  if (args.vtt) ok &= writeResult(Format::vtt, *args.vtt, audio, spoken);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Arguments args;
  if (const auto problem = parse(argc, argv, args)) return usageError(*problem);

  try {
    std::optional<TemporaryFolder> imported;
    fs::path modelFolder = args.modelDir;
    if (isCheckpoint(args.modelDir)) {
      imported.emplace();
      quindle::platform::ml::whisper::importCheckpoint(args.modelDir, imported->path());
      modelFolder = imported->path();
    }
    SonarelConfig config;
    config.modelFolder = modelFolder.string();
    config.load = true;
    config.download = false;
    Sonarel engine(config);

    bool allOk = true;
    for (const auto& audio : args.audio) allOk &= transcribeOne(engine, args, audio);
    return allOk ? 0 : 1;
  } catch (const WhisperError& e) {
    std::fprintf(stderr, "quindle-transcribe: %s\n", e.message().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quindle-transcribe: %s\n", e.what());
    return 1;
  }
}
