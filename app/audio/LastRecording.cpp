#include "app/audio/LastRecording.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/media/decode/AudioFile.h"
#include "platform/media/write/Pcm16Stream.h"

namespace quindle::app::LastRecording {

namespace fs = std::filesystem;

namespace {

// More recordings than this within one second are not kept (the stream counts but writes nothing).
constexpr int kMaxSameSecond = 99;

}  // namespace

fs::path folder() {
  if (const char* root = std::getenv("TARNWICK_HISTORY_ROOT")) return fs::path(root) / "Aufnahmen";
  return platform::paths::applicationSupport() / "Tarnwick" / "Aufnahmen";
}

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
  std::stable_sort(recordings.begin(), recordings.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
  const auto& spared = protectedNames();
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
    if (auto length = file.length()) samples.reserve(static_cast<std::size_t>(std::max<std::int64_t>(*length, 0)));
    for (;;) {
      const std::uint32_t got = file.read(*buffer, kPiece);
      if (got == 0) break;
      const auto first = buffer->frames(0);
      samples.insert(samples.end(), first.begin(), first.end());
    }
    return samples;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Stream::Writer {
  std::unique_ptr<platform::media::Pcm16Stream> file;
};

Stream::Stream() : Stream(std::chrono::system_clock::now()) {}

Stream::Stream(std::chrono::system_clock::time_point created)
    : writer_(std::make_shared<Writer>()),
      queue_(std::make_unique<platform::dispatch::SerialQueue>("com.tarnwick.recording-writer")) {
  const fs::path dir = folder();
  std::error_code ec;
  fs::create_directories(dir, ec);

  const std::string name = fileName(created);
  const std::string stem = name.substr(0, name.size() - 4);
  url_ = dir / name;
  for (int n = 1; n <= kMaxSameSecond; ++n) {
    const fs::path candidate =
        n == 1 ? dir / name : dir / (stem + "_" + (n < 10 ? "0" : "") + std::to_string(n) + ".caf");
    if (n == 1) url_ = candidate;
    if (fs::exists(candidate, ec)) continue;
    std::string error;
    auto file = platform::media::Pcm16Stream::create(candidate, kSampleRate, 1, &error);
    if (file) {
      url_ = candidate;
      writer_->file = std::move(file);
      opened_ = true;
      break;
    }
    if (!fs::exists(candidate, ec)) break;  // not a lost race for the name: the folder is not writable
  }
  prune();
}

Stream::~Stream() {
  queue_.reset();  // runs every queued write first
  writer_.reset();
}

void Stream::append(std::span<const float> samples) {
  if (samples.empty()) return;
  written_ += samples.size();
  queue_->async([writer = writer_, copy = std::vector<float>(samples.begin(), samples.end())] {
    // A failed write loses these samples from the file only; later ones are still written.
    if (writer->file) (void)writer->file->append(copy);
  });
}

void Stream::finish() {
  queue_->async([writer = writer_] { writer->file.reset(); });
}

void Stream::drain() { queue_->drain(); }

}  // namespace quindle::app::LastRecording
