/*
 * Turns an audio file into a transcript with times and speakers, storing finished blocks on disk
 * so that an interrupted run can resume. run() cuts the samples at quiet spots, takes each block
 * from the job folder or transcribes it, filters the joined lines and only then assigns speakers.
 * The cuts must come out the same for the same samples, because cache files are known by block
 * number alone. reseparate() repeats just the speaker step on lines that already exist.
 */
#include "core/FileTranscriber.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "core/CoreLog.h"
#include "core/HallucinationFilter.h"
#include "core/L10n.h"
#include "core/LS.h"
#include "core/ModelPaths.h"
#include "core/SeparationFailure.h"
#include "engine/Core/Audio/AudioProcessor.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/files/FileAttributes.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::core {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Longest folder name the file systems in use accept, in bytes.
constexpr std::size_t kMaxFolderName = 255;

// Root mean square of n samples, summed in double. n must be above 0, or the division gives NaN.
double windowRms(const float* x, std::int64_t n) {
  double sum = 0;
  for (std::int64_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Pads to three digits, so block 7 is block_007.json; from 1000 on the name simply grows longer.
std::string blockFileName(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "block_%03zu.json", index);
  return name;
}

// The cached lines of a block, or nothing when the file is missing, unreadable or not a list of lines.
std::optional<std::vector<TimedText>> cachedBlock(const fs::path& file) {
  try {
    return platform::json::decode<std::vector<TimedText>>(platform::files::readFile(file));
  } catch (const std::exception&) {
    // A damaged cache file costs no more than transcribing its block again.
    return std::nullopt;
  }
}

// Takes the error code overload so that a folder that cannot be deleted does not throw away a
// finished transcript.
void removeQuietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

Clock::time_point timePoint(double seconds) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

FileTranscriber::FileTranscriber(BlockTranscriber& transcriber, Separate separate)
    : transcriber_(transcriber), separate_(std::move(separate)) {
  if (!separate_) separate_ = SpeakerSeparator::separate;
}

fs::path FileTranscriber::jobsFolder() { return ModelPaths::baseDir() / "Auftraege"; }

// Name, size and modification time together identify the job, so a changed file gets a new folder
// instead of old blocks: "talk.wav", 1200 and 50 give "talk.wav-1200-50". A slash is replaced
// because it would split the key into nested folders.
std::string FileTranscriber::jobKey(const std::string& fileName, std::int64_t size, std::int64_t modificationSeconds) {
  std::string key = fileName + "-" + std::to_string(size) + "-" + std::to_string(modificationSeconds);
  for (char& c : key)
    if (c == '/') c = '_';
  if (key.size() <= kMaxFolderName) return key;
  // Too long for a folder: the job still needs a folder of its own to resume, so the key is cut (at a
  // character boundary) and a hash of the whole key keeps it apart from its neighbours.
  std::uint64_t hash = 14695981039346656037ull;
  // Bytes are read as unsigned so that those above 127 are not sign-extended; the product wraps at
  // 64 bits.
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // 17 bytes are set aside for the dash and 16 hex digits: at most 238 + 17 = 255. The loop below
  // only shortens the cut, so the limit holds.
  std::size_t keep = kMaxFolderName - 17;
  while (keep > 0 && (static_cast<unsigned char>(key[keep]) & 0xC0) == 0x80) --keep;
  return key.substr(0, keep) + "-" + hex;
}

// Returns the block edges, first 0 and last the sample count, so neighbouring entries enclose one
// block. No samples give {0, 0}, a single empty block.
std::vector<std::int64_t> FileTranscriber::blockBoundaries(std::span<const float> samples) {
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<std::int64_t> boundaries{0};
  std::int64_t start = 0;
  while (count - start > kSplitThreshold) {
    // The search covers the last kQuietSearch samples before the nominal block end.
    // kSplitThreshold must not be below kNominalBlock, or the windows could reach past the
    // samples.
    const std::int64_t from = start + kNominalBlock - kQuietSearch;
    std::int64_t best = 0;
    double quietest = std::numeric_limits<double>::infinity();
    for (std::int64_t k = 0; k < kQuietSearch / kAnalysisWindow; ++k) {
      const double rms = windowRms(samples.data() + from + kAnalysisWindow * k, kAnalysisWindow);
      // Strictly less keeps the earliest of equally quiet windows; in complete silence the cut
      // falls at the start of the search range.
      if (rms < quietest) {
        quietest = rms;
        best = k;
      }
    }
    const std::int64_t cut = from + kAnalysisWindow * best;
    // Each round moves on by at least kMinimumAdvance, which is what brings the loop to an end.
    start = cut > start + kMinimumAdvance ? cut : start + kMinimumAdvance;
    boundaries.push_back(start);
  }
  boundaries.push_back(count);
  return boundaries;
}

Transcript FileTranscriber::run(const fs::path& url, const std::optional<std::string>& language,
                                std::optional<int> speakers, const ProgressHandler& progress,
                                std::stop_token stop) const {
  const auto report = [&](const Phase& phase) {
    if (progress) progress(phase);
  };
  report(Phase::loading());
  const std::vector<float> samples = engine::AudioProcessor::loadAudioAsFloatArray(url.string());
  const auto count = static_cast<std::int64_t>(samples.size());
  const double totalSeconds = static_cast<double>(count) / kSampleRate;
  const std::string fileName = url.filename().string();
  CoreLog::write(platform::text::formatted("file: %s loaded, %.0f s", fileName.c_str(), totalSeconds));

  const auto attributes = platform::files::fileAttributes(url);
  // Attributes that cannot be read count as 0, so the job still gets a folder.
  const std::int64_t size = attributes && attributes->size ? *attributes->size : 0;
  const double modified = attributes && attributes->modificationTime ? *attributes->modificationTime : 0;
  const fs::path jobFolder = jobsFolder() / jobKey(fileName, size, static_cast<std::int64_t>(std::trunc(modified)));
  std::error_code ignored;
  fs::create_directories(jobFolder, ignored);

  const auto boundaries = blockBoundaries(samples);
  std::vector<TimedText> lines;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    if (stop.stop_requested()) throw TranscriptionCancelled();
    const std::int64_t from = boundaries[i], to = boundaries[i + 1];
    const fs::path cacheFile = jobFolder / blockFileName(i);
    // Cached lines already carry times counted from the start of the file, so they are added
    // without a shift.
    if (auto cached = cachedBlock(cacheFile)) {
      lines.insert(lines.end(), cached->begin(), cached->end());
      CoreLog::write("file: block " + std::to_string(i) + " taken from earlier run");
      report(Phase::transcribing(static_cast<double>(to) / kSampleRate, totalSeconds));
      continue;
    }
    if (to == from) continue;  // an empty file: nothing to transcribe
    const double blockStart = static_cast<double>(from) / kSampleRate;
    const double blockLength = static_cast<double>(to - from) / kSampleRate;
    std::vector<TimedText> block = transcriber_.transcribeTimed(
        std::span<const float>(samples).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
        language, true,
        [&](int done, int pieces) {
          // A block from 600 s lasting 300 s reports 675 s after 1 of 4 pieces. Fewer than one
          // piece counts as no progress and avoids dividing by zero.
          const double fraction = pieces < 1 ? 0.0 : static_cast<double>(done) / pieces;
          report(Phase::transcribing(blockStart + blockLength * fraction, totalSeconds));
        },
        stop);
    // Block times are made file times before the block is cached: a line at 2.5 s in a block
    // starting at 600 s moves to 602.5 s.
    for (auto& line : block) {
      line.start += blockStart;
      line.end += blockStart;
    }
    try {
      (void)platform::files::tryWriteFileAtomically(cacheFile, platform::json::encode(block));
    } catch (const std::exception&) {
      // A line JSON cannot hold only costs the cache; the lines themselves are kept.
    }
    lines.insert(lines.end(), block.begin(), block.end());
  }

  std::vector<std::string> words;
  words.reserve(lines.size());
  for (const auto& line : lines) words.push_back(line.text);
  // There is one entry per line, so the returned indices are positions in lines: {1} out of three
  // lines keeps 0 and 2.
  const std::set<int> noise = HallucinationFilter::noiseWordIndices(words);
  if (!noise.empty()) {
    CoreLog::write("file: removed " + std::to_string(noise.size()) + " words of sound notes / subtitle credits");
    std::vector<TimedText> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!noise.contains(static_cast<int>(i))) kept.push_back(std::move(lines[i]));
    lines = std::move(kept);
  }
  lines = dropIntroStockPhrases(lines);

  report(Phase::speakers());
  Transcript transcript;
  transcript.sourceName = url.stem().string();
  transcript.recordedAt = attributes && attributes->creationTime ? timePoint(*attributes->creationTime) : Clock::now();
  transcript.durationSeconds = totalSeconds;
  try {
    // Runs after both filters because speakerOfLine matches lines by position; removing a line
    // later would shift the speakers.
    const auto assignment = SpeakerSeparator::assign(lines, separate_(samples, speakers));
    transcript.speakerOfLine = assignment.speakerOfLine;
    transcript.speakerCount = assignment.speakerCount;
  } catch (const std::exception& e) {
    // The exception's own words (an English network message) go to the log; the note says it plainly.
    transcript.note = separationFailureNote(std::current_exception());
    CoreLog::write(std::string("file: speaker separation FAILED: ") + e.what());
    // The transcript survives a failed separation with every line given to speaker 0.
    transcript.speakerOfLine.assign(lines.size(), 0);
    transcript.speakerCount = 1;
  }
  report(Phase::finished());
  // Reached only when the transcript is complete; a cancelled or failed transcription leaves the
  // folder for the next run.
  removeQuietly(jobFolder);
  transcript.lines = std::move(lines);
  transcript.names = transcript.suggestedNames();
  return transcript;
}

// Keeps the lines and replaces only the speakers, their names and the note. Unlike in run(), a
// failed separation reaches the caller, whose transcript is unchanged because the work is done on
// a copy.
Transcript FileTranscriber::reseparate(const fs::path& url, const Transcript& transcript,
                                       std::optional<int> count) const {
  const std::vector<float> samples = engine::AudioProcessor::loadAudioAsFloatArray(url.string());
  const auto assignment = SpeakerSeparator::assign(transcript.lines, separate_(samples, count));
  Transcript copy = transcript;
  copy.speakerOfLine = assignment.speakerOfLine;
  copy.speakerCount = assignment.speakerCount;
  copy.note.reset();
  copy.names = copy.suggestedNames();
  return copy;
}

}  // namespace quindle::core
