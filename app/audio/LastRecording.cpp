/*
 * Keeps dictation recordings as files named after their start time, and deletes older ones. A
 * Stream writes a recording while it runs, handing samples to a serial queue so that the caller
 * does not wait for the disk; writeWhole() writes a finished one in a single call, and load()
 * reads one back. Names carry the order of time, which prune() relies on when it decides what to
 * delete.
 */
#include "app/audio/LastRecording.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/media/decode/AudioFile.h"
#include "platform/media/write/AudioFileWriter.h"
#include "platform/media/write/Pcm16Stream.h"

namespace quindle::app::LastRecording {

namespace fs = std::filesystem;

namespace {

// More recordings than this within one second are not kept (the stream counts but writes nothing).
constexpr int kMaxSameSecond = 99;

// The n-th recording of one second (from 1): "aufnahme_….caf", then "aufnahme_…_02.caf" …
std::string sameSecondName(const std::string& name, int n) {
  if (n == 1) return name;
  // Drops the four characters of ".caf", so the name must end in an extension of that length.
  // Number 2 gives "_02", number 12 gives "_12".
  const std::string stem = name.substr(0, name.size() - 4);
  return stem + "_" + (n < 10 ? "0" : "") + std::to_string(n) + ".caf";
}

}  // namespace

fs::path folder() {
  // The environment variable replaces the application support folder and the "Tarnwick" level
  // below it; the folder name stays the same.
  if (const char* root = std::getenv("TARNWICK_HISTORY_ROOT")) return fs::path(root) / "Aufnahmen";
  return platform::paths::applicationSupport() / "Tarnwick" / "Aufnahmen";
}

// Hands out the one shared set by reference and without a lock: callers change it in place, and
// prune() reads the same set.
std::set<std::string>& protectedNames() {
  static std::set<std::string> names;
  return names;
}

std::string fileName(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "aufnahme_%Y-%m-%d_%H-%M-%S.caf", &local);
  return buffer;
}

void prune() {
  const fs::path dir = folder();
  std::error_code ec;
  fs::remove(dir.parent_path() / "letzte_aufnahme.wav", ec);

  std::vector<fs::path> recordings;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string extension = it->path().extension().string();
    if (extension == ".wav" || extension == ".caf") recordings.push_back(it->path());
  }
  // Sorting the names downwards puts the newest first without reading file times. "_" sorts after
  // ".", so the "_02" recording of a second counts as newer than the one without a number.
  std::stable_sort(recordings.begin(), recordings.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
  const auto& spared = protectedNames();
  // Protected recordings take up places among the first kKeep like others; beyond those they are
  // skipped, so more than kKeep files can remain.
  for (std::size_t i = kKeep; i < recordings.size(); ++i) {
    if (spared.contains(recordings[i].filename().string())) continue;
    fs::remove(recordings[i], ec);
  }
}

std::optional<std::vector<float>> load(const fs::path& url) {
  try {
    auto file = platform::media::AudioFile::open(url);
    const auto format = file.fileFormat();
    constexpr std::uint32_t kPiece = 1 << 16;
    auto buffer = platform::media::PcmBuffer::make(format, kPiece);
    if (!buffer) return std::nullopt;
    std::vector<float> samples;
    // The length serves only to reserve memory, with negative values taken as 0; the loop reads
    // until a read gives no frames.
    if (auto length = file.length()) samples.reserve(static_cast<std::size_t>(std::max<std::int64_t>(*length, 0)));
    for (;;) {
      const std::uint32_t got = file.read(*buffer, kPiece);
      if (got == 0) break;
      // Takes the first channel alone; further channels of a file are ignored.
      const auto first = buffer->frames(0);
      samples.insert(samples.end(), first.begin(), first.end());
    }
    return samples;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reports failures in the returned error, with the name left empty. A given `replacing` name is
// used as it stands, without the search for a free one.
WrittenWhole writeWhole(std::span<const float> samples, std::chrono::system_clock::time_point created,
                        const std::optional<std::string>& replacing) {
  const fs::path dir = folder();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return {.name = {}, .error = ec};
  std::string name;
  if (replacing) {
    name = *replacing;
  } else {
    // On the main thread, as Streams open their files: a name found free here stays free until written.
    const std::string first = fileName(created);
    for (int n = 1; n <= kMaxSameSecond && name.empty(); ++n) {
      const std::string candidate = sameSecondName(first, n);
      // symlink_status() does not follow links, so a link whose target is gone still counts as a
      // taken name.
      if (!fs::exists(fs::symlink_status(dir / candidate, ec))) name = candidate;
    }
    if (name.empty()) return {.name = {}, .error = std::make_error_code(std::errc::file_exists)};
  }
  try {
    platform::media::writePcm16AudioFile(dir / name, samples, kSampleRate, 1);
  } catch (const platform::files::FileError& error) {
    // Passes on the file error's own code, such as a full disk; other exceptions become a plain
    // io_error.
    return {.name = {}, .error = error.code()};
  } catch (const std::exception&) {
    return {.name = {}, .error = std::make_error_code(std::errc::io_error)};
  }
  return {.name = name, .error = {}};
}

// Shared between the Stream and its queued writes. The file and the backlog are touched on the
// queue once the constructor is done, so they need no lock.
struct Stream::Writer {
  std::unique_ptr<platform::media::Pcm16Stream> file;
  std::vector<float> backlog;  // handed over but not yet taken by the file
  // The first write failure; set on the queue, read from any thread.
  std::atomic<int> failure = 0;
  // Doubles as the flag that a failure is recorded: null means none. It is stored after `failure`,
  // so a reader who sees a category also finds the matching number.
  std::atomic<const std::error_category*> failureCategory = nullptr;
};

Stream::Stream() : Stream(std::chrono::system_clock::now()) {}

Stream::Stream(std::chrono::system_clock::time_point created)
    : writer_(std::make_shared<Writer>()),
      queue_(std::make_unique<platform::dispatch::SerialQueue>("com.tarnwick.recording-writer")) {
  const fs::path dir = folder();
  std::error_code ec;
  // The result is not checked here, because a missing folder shows up below when the file cannot
  // be created.
  fs::create_directories(dir, ec);

  const std::string name = fileName(created);
  url_ = dir / name;
  for (int n = 1; n <= kMaxSameSecond; ++n) {
    const fs::path candidate = dir / sameSecondName(name, n);
    // Gives url_ a value even if no file can be opened.
    if (n == 1) url_ = candidate;
    if (fs::exists(candidate, ec)) continue;
    std::string error;
    std::error_code code;
    auto file = platform::media::Pcm16Stream::create(candidate, kSampleRate, 1, &error, &code);
    if (file) {
      url_ = candidate;
      writer_->file = std::move(file);
      opened_ = true;
      break;
    }
    // If the file exists now, someone else created it between the check and create(), and the next
    // number is tried.
    if (!fs::exists(candidate, ec)) {
      // Not a lost race for the name: the folder is not writable.
      openError_ = code ? code : std::make_error_code(std::errc::io_error);
      break;
    }
  }
  if (!opened_ && !openError_) openError_ = std::make_error_code(std::errc::file_exists);
  // Runs after the new file is there, so that it counts among the recordings kept.
  prune();
}

Stream::~Stream() {
  // Queued writes use `this` to update onDisk_, so they must finish while the members still exist.
  queue_.reset();  // runs every queued write first
  writer_.reset();
}

std::error_code Stream::error() const {
  // A failed open takes precedence; otherwise the first write failure is given, or an empty code.
  if (openError_) return openError_;
  const std::error_category* category = writer_->failureCategory.load();
  return category != nullptr ? std::error_code(writer_->failure.load(), *category) : std::error_code();
}

void Stream::append(std::span<const float> samples) {
  if (samples.empty()) return;
  // Counts what was handed over, even when no file is open; onDisk_ follows later on the queue, so
  // the two can differ.
  written_ += samples.size();
  // The samples are copied because the caller's span need not outlive this call.
  queue_->async([this, writer = writer_, copy = std::vector<float>(samples.begin(), samples.end())] {
    if (!writer->file) return;
    // What an earlier write could not put down goes first: the file holds the recording's beginning
    // without a gap, and gets the rest once space returns. The recording itself is whole in memory.
    writer->backlog.insert(writer->backlog.end(), copy.begin(), copy.end());
    std::error_code error;
    const std::size_t taken = writer->file->appendSome(writer->backlog, error);
    // If 3000 of 5000 samples were taken, the remaining 2000 stay at the front for the next
    // append.
    writer->backlog.erase(writer->backlog.begin(), writer->backlog.begin() + static_cast<std::ptrdiff_t>(taken));
    onDisk_ += taken;
    if (error && writer->failureCategory.load() == nullptr) {
      writer->failure = error.value();
      writer->failureCategory = &error.category();
    }
  });
}

void Stream::finish() {
  // Queued behind the earlier writes, so those still reach the file before it is closed; an
  // append() made later finds no file and writes nothing.
  queue_->async([writer = writer_] { writer->file.reset(); });
}

void Stream::drain() { queue_->drain(); }

}  // namespace quindle::app::LastRecording
