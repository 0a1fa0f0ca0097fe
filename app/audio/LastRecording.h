// Kept recordings: every dictation is written to disk while it is recorded, so that its audio survives
// a cancelled recording, a failed transcription or one that recognised nothing, and can be converted
// later from the history.
//
// Files are "aufnahme_<local yyyy-MM-dd_HH-mm-ss>.caf" in folder(), 16-bit PCM, 16 kHz, mono. A second
// recording in the same second gets "_02", "_03" … before the extension, which sorts as newer.
// folder(), protectedNames(), prune(), load(), writeWhole() and a Stream's calls belong to the main thread; a
// stream writes on a queue of its own. Nothing here throws: a stream tells its failure through
// error(), and a failure loses at most the file copy of what came after it, never the recording in
// memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace quindle::platform::dispatch {
class SerialQueue;
}
namespace quindle::platform::media {
class Pcm16Stream;
}

namespace quindle::app::LastRecording {

inline constexpr int kSampleRate = 16000;
// How many of the newest recordings pruning always keeps.
inline constexpr std::size_t kKeep = 10;

// $TARNWICK_HISTORY_ROOT/Aufnahmen when that variable is set, else <Application Support>/Tarnwick/Aufnahmen.
[[nodiscard]] std::filesystem::path folder();

// File names that pruning never deletes: the recordings of history entries kept without text.
// The history store sets them when it loads and at every save.
[[nodiscard]] std::set<std::string>& protectedNames();

// Removes the legacy "letzte_aufnahme.wav" beside folder() and every recording (".caf" or ".wav",
// exactly so) past the ten newest by file name, unless protected. Other files are never touched.
void prune();

// The samples of an audio file's first channel at the file's own rate; an empty file gives an empty
// list, a missing or unreadable one nullopt.
[[nodiscard]] std::optional<std::vector<float>> load(const std::filesystem::path& url);

// The file name of a recording made at `when`, before any same-second suffix.
[[nodiscard]] std::string fileName(std::chrono::system_clock::time_point when);

// A recording written whole at once: its file name, or why it could not be written.
struct WrittenWhole {
  std::string name;
  std::error_code error;
};

// Writes a recording whole, in a Stream's format, replacing the file atomically: a recording whose file
// could not be made or was cut short (no space left), once space returns. `replacing` names this
// recording's own file to complete; without it a new file is named after `created` as a Stream names it
// (the first free same-second name). The folder is made when missing; pruning is left to the next Stream.
[[nodiscard]] WrittenWhole writeWhole(std::span<const float> samples, std::chrono::system_clock::time_point created,
                                      const std::optional<std::string>& replacing);

// One recording being kept. Made when the recording starts: creates the folder, opens a new file and
// prunes. append() counts the samples at once and writes them later, in call order, on the stream's
// own queue; finish() closes the file after everything appended before it. Destroying the stream
// writes what is still queued and closes the file. Samples the file did not take (the disk full) are
// kept and handed to the file again before the next ones, so the file never has a gap: what it holds
// is always the recording's beginning.
class Stream {
 public:
  Stream();
  // The file is named after `created` instead of the present moment.
  explicit Stream(std::chrono::system_clock::time_point created);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void append(std::span<const float> samples);
  void finish();

  // Samples handed to append() so far, written or not.
  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] const std::filesystem::path& url() const { return url_; }
  // Whether the file could be opened; without it appends count but write nothing.
  [[nodiscard]] bool hasFile() const { return opened_; }
  // The first reason the file could not be made or not take every sample written so far (no space
  // left, a file in the folder's place …); empty while everything went to disk. Any thread.
  [[nodiscard]] std::error_code error() const;
  // Samples in the file so far. Any thread.
  [[nodiscard]] std::uint64_t onDisk() const { return onDisk_.load(); }

  // Blocks until everything queued so far has been written (tests; shutdown).
  void drain();

 private:
  struct Writer;
  std::filesystem::path url_;
  std::uint64_t written_ = 0;
  bool opened_ = false;
  std::error_code openError_;
  std::atomic<std::uint64_t> onDisk_ = 0;
  std::shared_ptr<Writer> writer_;                          // touched only on queue_ after the constructor
  std::unique_ptr<platform::dispatch::SerialQueue> queue_;  // destroyed first: runs what is queued
};

}  // namespace quindle::app::LastRecording
