// quindle-transcribe: transcribes audio or video files with a model folder (or a standard Whisper
// checkpoint folder, imported on the fly) and prints each file's text after its name.
#include <unistd.h>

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
#include "engine/Core/Results/ResultFile.h"
#include "engine/Core/Results/ResultWriters.h"
#include "models/ModelRegistry.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tools/quindle-transcribe/Arguments.h"
#include "tools/quindle-transcribe/ModelFolder.h"
#include "tools/quindle-transcribe/Outputs.h"
#include "tools/quindle-transcribe/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace quindle::engine;
using namespace quindle::transcribe;

constexpr const char* kUsage =
    "usage: quindle-transcribe [--language CODE] [--word-timestamps] [--word-cues]\n"
    "                          [--temperature-fallback-count N] [--threads N] [--download-tokenizer]\n"
    "                          [--json FILE] [--srt FILE] [--vtt FILE] MODEL_DIR AUDIO...\n"
    "       quindle-transcribe --list-languages | --version | --help\n"
    "\n"
    "Transcribes each AUDIO (any audio or video file) with the model in MODEL_DIR and prints one line per\n"
    "file: its name, a colon and the text. MODEL_DIR is a compiled model folder, or a standard Whisper\n"
    "checkpoint folder (config.json, model.safetensors, tokenizer.json), which is imported into a\n"
    "temporary folder first. Without --language the spoken language is detected and named on standard\n"
    "error.\n"
    "\n"
    "  --language CODE     the spoken language, such as en or de (--list-languages lists them)\n"
    "  --word-timestamps   time every word (written to the JSON file)\n"
    "  --word-cues         one subtitle cue per word (implies --word-timestamps); otherwise one per segment\n"
    "  --temperature-fallback-count N\n"
    "                      how often a window that decodes badly is tried again at a higher\n"
    "                      temperature (default 5; 0 decodes greedily once, reproducibly)\n"
    "  --threads N         compute threads (default: one per processor thread)\n"
    "  --download-tokenizer\n"
    "                      fetch the tokenizer from the model hub when MODEL_DIR has no tokenizer.json\n"
    "                      (nothing is fetched from the network otherwise)\n"
    "  --json FILE         write the result as JSON\n"
    "  --srt FILE          write SubRip subtitles\n"
    "  --vtt FILE          write WebVTT subtitles\n"
    "FILE - writes to standard output (then the text line is not printed). With several AUDIO files,\n"
    "FILE must be an existing folder; each file's result is written there under the audio file's name.\n"
    "Every output is checked before the first file is transcribed; an existing file is replaced whole\n"
    "(a symbolic link is followed and kept), while audio files, folders, devices and FIFOs are never\n"
    "replaced. Progress of files longer than 30 s goes to standard error.\n"
    "Exit status: 0 when every file was transcribed, 1 when one failed, 2 for a usage error,\n"
    "130 or 143 when ended by Ctrl-C or SIGTERM.\n";

#ifndef QUINDLE_VERSION
#define QUINDLE_VERSION "unknown"
#endif

int usageError(const std::string& message) {
  std::fprintf(stderr, "quindle-transcribe: %s\n\n%s", message.c_str(), kUsage);
  return 2;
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

std::string render(Format format, const TranscriptionResult& result, bool wordCues) {
  switch (format) {
    case Format::json:
      return WriteJSON::render(result);
    case Format::srt:
      return WriteSRT::render(result, wordCues);
    case Format::vtt:
      return WriteVTT::render(result, wordCues);
  }
  return {};
}

bool writeOutput(const Output& output, const TranscriptionResult& result, bool wordCues) {
  try {
    const std::string content = render(output.format, result, wordCues);
    if (output.standardOutput) {
      std::fwrite(content.data(), 1, content.size(), stdout);
      std::fflush(stdout);
      return true;
    }
    writeResultFile(output.file, content);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quindle-transcribe: %s cannot be written: %s\n", output.file.c_str(), e.what());
    return false;
  }
}

// Progress on standard error: redrawn in place on a terminal, else a line per tenth of the file.
class Progress {
 public:
  Progress(std::string name, double seconds)
      : name_(std::move(name)), seconds_(seconds), terminal_(::isatty(STDERR_FILENO) == 1) {}

  void show(double done) {
    const int percent = static_cast<int>(100 * std::min(done, seconds_) / seconds_);
    if (terminal_) {
      std::fprintf(stderr, "\r%s: %3d%% (%.0f of %.0f s)", name_.c_str(), percent, std::min(done, seconds_), seconds_);
    } else {
      if (percent / 10 <= lastTenth_) return;
      lastTenth_ = percent / 10;
      std::fprintf(stderr, "%s: %d%% (%.0f of %.0f s)\n", name_.c_str(), percent, std::min(done, seconds_), seconds_);
    }
    std::fflush(stderr);
  }
  void finish() {
    if (terminal_) {
      std::fprintf(stderr, "\r%s: 100%% (%.0f of %.0f s)\n", name_.c_str(), seconds_, seconds_);
    } else if (lastTenth_ < 10) {
      std::fprintf(stderr, "%s: 100%% (%.0f of %.0f s)\n", name_.c_str(), seconds_, seconds_);
    }
  }
  void interrupt() {
    if (terminal_) std::fputc('\n', stderr);
  }

 private:
  std::string name_;
  double seconds_;
  bool terminal_;
  int lastTenth_ = -1;
};

bool transcribeOne(Sonarel& engine, const Arguments& args, std::size_t index, const std::vector<Output>& outputs) {
  const std::string& audio = args.audio[index];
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

  DecodingOptions options;
  options.language = args.language;
  options.detectLanguage = false;
  options.wordTimestamps = args.wordTimestamps || args.wordCues;
  // Whisper's usual limit: a window's first words begin within its first second.
  options.maxInitialTimestamp = 1.0f;
  if (args.fallbackCount) options.temperatureFallbackCount = *args.fallbackCount;
  // Subtitles and JSON are read by people and players, not by a decoder: no control tokens in them.
  options.skipSpecialTokens = true;

  std::optional<Progress> progress;
  try {
    if (!options.language && !samples.empty()) {
      try {
        const LanguageDetection detected = engine.detectLangauge(std::span<const float>(samples));
        options.language = detected.language;
        const auto p = detected.langProbs.find(detected.language);
        if (p != detected.langProbs.end()) {
          std::fprintf(stderr, "%s: detected language %s (probability %.2f)\n", audio.c_str(),
                       detected.language.c_str(), std::exp(static_cast<double>(p->second)));
        } else {
          std::fprintf(stderr, "%s: detected language %s\n", audio.c_str(), detected.language.c_str());
        }
      } catch (const WhisperError& e) {
        // An English-only model names no language; its own default stands.
        std::fprintf(stderr, "%s: no language detected (%s)\n", audio.c_str(), e.message().c_str());
      }
    }
    engine.segmentDiscoveryCallback = nullptr;
    if (seconds > Sonarel::chunkLength) {
      progress.emplace(audio, seconds);
      engine.segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) {
        if (!segments.empty()) progress->show(static_cast<double>(segments.back().end));
      };
    }
    TranscriptionResult result;
    const auto results = engine.transcribe(std::span<const float>(samples), options, {});
    if (!results.empty()) result = results.front();
    if (progress) progress->finish();

    const bool textToStandardOutput =
        std::none_of(outputs.begin(), outputs.end(), [](const Output& o) { return o.standardOutput; });
    if (textToStandardOutput) {
      std::printf("%s: %s\n", audio.c_str(), oneLine(result.text).c_str());
      std::fflush(stdout);
    }
    bool ok = true;
    for (const auto& output : outputs) {
      if (output.audio == index) ok &= writeOutput(output, result, args.wordCues);
    }
    return ok;
  } catch (const WhisperError& e) {
    if (progress) progress->interrupt();
    std::fprintf(stderr, "%s: error: %s\n", audio.c_str(), e.message().c_str());
    return false;
  } catch (const std::exception& e) {
    if (progress) progress->interrupt();
    std::fprintf(stderr, "%s: error: %s\n", audio.c_str(), e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  handleInterruptions();
  Arguments args;
  if (const auto problem = parseArguments(argc, argv, args)) return usageError(*problem);
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.version) {
    std::printf("quindle-transcribe %s\n", QUINDLE_VERSION);
    return 0;
  }
  if (args.listLanguages) {
    std::vector<std::string> codes(Constants::languageCodes().begin(), Constants::languageCodes().end());
    std::sort(codes.begin(), codes.end());
    for (const auto& code : codes) std::printf("%s\n", code.c_str());
    return 0;
  }

  const auto planned = planOutputs(args);
  if (const auto* problem = std::get_if<std::string>(&planned)) return usageError(*problem);
  const auto& outputs = std::get<std::vector<Output>>(planned);

  const ModelFolder folder = examineModelFolder(args.modelDir);
  if (!folder.problem.empty()) {
    std::fprintf(stderr, "quindle-transcribe: %s\n", folder.problem.c_str());
    return 1;
  }
  if (!folder.hasTokenizer) {
    if (!args.downloadTokenizer) {
      std::fprintf(stderr,
                   "quindle-transcribe: the model folder '%s' has no tokenizer.json; add it (the checkpoint's own "
                   "tokenizer files), or allow --download-tokenizer to fetch the standard one from the model hub\n",
                   args.modelDir.c_str());
      return 1;
    }
    std::fprintf(stderr,
                 "quindle-transcribe: '%s' has no tokenizer.json: fetching tokenizer.json and "
                 "tokenizer_config.json of the standard Whisper tokenizer for this model size (openai/whisper-...) "
                 "from %s\n",
                 args.modelDir.c_str(), quindle::models::ModelRegistry::baseURL().c_str());
  }
  if (args.threads) quindle::platform::ml::ThreadPool::setSharedThreadCount(*args.threads);

  try {
    std::optional<TemporaryFolder> imported;
    fs::path modelFolder = args.modelDir;
    if (folder.kind == ModelFolder::Kind::checkpoint) {
      imported.emplace();
      quindle::platform::ml::whisper::importCheckpoint(args.modelDir, imported->path(),
                                                       quindle::platform::ml::whisper::defaultWeightForm());
      modelFolder = imported->path();
    }
    SonarelConfig config;
    config.modelFolder = modelFolder.string();
    config.load = true;
    config.download = false;
    Sonarel engine(config);

    bool allOk = true;
    for (std::size_t i = 0; i < args.audio.size(); ++i) allOk &= transcribeOne(engine, args, i, outputs);
    return allOk ? 0 : 1;
  } catch (const WhisperError& e) {
    std::fprintf(stderr, "quindle-transcribe: %s\n", e.message().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quindle-transcribe: %s\n", e.what());
    return 1;
  }
}
