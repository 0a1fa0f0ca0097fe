// Turning a whole audio or video file into a transcript: the file is loaded as 16 kHz mono samples, cut
// into blocks of about ten minutes at quiet points, each block transcribed with word timings and cached
// in a job folder (so a cancelled or failed job resumes where it stopped), sound notes and invented
// stock sentences removed, and the speakers separated and assigned.
//
// Keeps no state between runs and holds no lock: `run` and `reseparate` may be called from any thread,
// also at the same time for different files. The progress handler is called from the calling thread and
// from within the transcription service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/BlockTranscriber.h"
#include "core/SpeakerSeparator.h"
#include "core/TimedText.h"
#include "core/Transcript.h"

namespace quindle::core {

class FileTranscriber {
 public:
  // Where a run stands.
  struct Phase {
    enum class Kind { loading, transcribing, speakers, finished };
    Kind kind = Kind::loading;
    double doneSeconds = 0;  // transcribing: seconds of audio done
    double total = 0;        // transcribing: seconds of the whole file

    static Phase loading() { return {Kind::loading}; }
    static Phase transcribing(double doneSeconds, double total) { return {Kind::transcribing, doneSeconds, total}; }
    static Phase speakers() { return {Kind::speakers}; }
    static Phase finished() { return {Kind::finished}; }
    bool operator==(const Phase&) const = default;
  };
  using ProgressHandler = std::function<void(const Phase&)>;
  // Who spoke when in a file's samples; SpeakerSeparator::separate unless a test gives another.
  using Separate =
      std::function<std::vector<SpeakerSeparator::Segment>(std::span<const float> samples, std::optional<int> count)>;

  // Block cutting, in samples at 16 kHz.
  static constexpr std::int64_t kSampleRate = 16'000;
  static constexpr std::int64_t kNominalBlock = 9'600'000;     // 600 s
  static constexpr std::int64_t kQuietSearch = 480'000;        // the 30 s before the nominal cut
  static constexpr std::int64_t kAnalysisWindow = 320;         // 20 ms
  static constexpr std::int64_t kSplitThreshold = 10'560'000;  // cut only while more than 660 s remain
  static constexpr std::int64_t kMinimumAdvance = 16'000;      // 1 s

  // `transcriber` must outlive this object.
  explicit FileTranscriber(BlockTranscriber& transcriber, Separate separate = {});

  [[nodiscard]] double blockSeconds() const { return 600; }

  // $XDG_DATA_HOME/Tarnwick/Auftraege: one folder per source file.
  [[nodiscard]] static std::filesystem::path jobsFolder();

  // The transcript of the file. `language` goes to every block unchanged (none: chosen per piece);
  // `speakers` (when above 0) is the number of speakers to separate. `stop` is checked before each
  // block and handed to the transcription, so a cancel ends the block in progress (which is then not
  // cached); it is thrown as TranscriptionCancelled and the blocks finished before stay cached. A file
  // that cannot be loaded throws the loader's error before anything is written; a transcription error
  // is thrown; a failed speaker separation gives one speaker and a note instead.
  [[nodiscard]] Transcript run(const std::filesystem::path& url, const std::optional<std::string>& language,
                               std::optional<int> speakers, const ProgressHandler& progress = {},
                               std::stop_token stop = {}) const;

  // The transcript with its speakers separated again for `count` speakers: new speaker fields and
  // names, no note. Reads the file again; uses no job folder. Throws the loader's and the separation's
  // errors.
  [[nodiscard]] Transcript reseparate(const std::filesystem::path& url, const Transcript& transcript,
                                      std::optional<int> count) const;

  // The block boundaries: 0, the cuts, the sample count. A cut lies at the quietest 20 ms window of the
  // 30 s before each nominal 600 s cut (the first on ties; a window that is not a number never wins).
  [[nodiscard]] static std::vector<std::int64_t> blockBoundaries(std::span<const float> samples);

  // The job folder's name: "<file name>-<size>-<modification seconds>" with every "/" made "_". A key
  // longer than a folder name may be keeps its first part and ends in a hash of the whole key.
  [[nodiscard]] static std::string jobKey(const std::string& fileName, std::int64_t size,
                                          std::int64_t modificationSeconds);

  // Drops the stock sentences a speech model invents on a file's words: those at the very beginning,
  // every sentence that is only "amen", and stock sentences repeated back to back. A single stock
  // sentence inside the text (someone really saying thanks) stays. Sentences end at a line ending in
  // ".", "!" or "?". Kept lines come back unchanged and in order; the number of dropped lines is logged.
  [[nodiscard]] static std::vector<TimedText> dropIntroStockPhrases(const std::vector<TimedText>& lines);

 private:
  BlockTranscriber& transcriber_;
  Separate separate_;
};

}  // namespace quindle::core
