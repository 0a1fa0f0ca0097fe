/*
 * Serves float samples from memory or from a mapped file, with one range rule for all the sources,
 * and builds the file-backed kind from an audio file. The factory decodes block by block, converts
 * to one channel at the target rate, appends the result to a temporary file and then maps it.
 * Until the source exists the file belongs to a guard that deletes it; from then on cleanup()
 * removes it.
 */
#include "models/AudioSampleSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "models/AppLogger.h"
#include "platform/media/MediaError.h"
#include "platform/media/convert/AudioConverter.h"
#include "platform/media/decode/AudioFile.h"
#include "platform/ml/MappedFile.h"

namespace quindle::models {

namespace {

// The run [offset, offset + n) a copy takes, or n = 0.
std::pair<std::int64_t, std::int64_t> copyRange(std::int64_t total, std::int64_t offset, std::int64_t count) {
  if (count <= 0 || total <= 0) return {0, 0};
  // A negative offset moves to 0 without shortening the count. With 100 samples, offset 90 and
  // count 25 give {90, 10}, while offset -5 and count 10 give {0, 10}.
  offset = std::max<std::int64_t>(offset, 0);
  if (offset >= total) return {0, 0};
  return {offset, std::min(count, total - offset)};
}

}  // namespace

ArrayAudioSampleSource::ArrayAudioSampleSource(std::vector<float> samples)
    : samples_(std::make_shared<const std::vector<float>>(std::move(samples))) {}

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const auto [from, n] = copyRange(sampleCount(), offset, count);
  const float* source = samples_->data() + from;
  // Nothing reports how many samples were copied: the destination beyond the available ones keeps
  // its old contents. Copying a buffer onto itself is skipped, and memmove below allows a partial
  // overlap.
  if (n == 0 || destination == source) return;
  std::memmove(destination, source, static_cast<std::size_t>(n) * sizeof(float));
}

void SpanAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const auto [from, n] = copyRange(sampleCount(), offset, count);
  const float* source = samples_.data() + from;
  if (n == 0 || destination == source) return;
  std::memmove(destination, source, static_cast<std::size_t>(n) * sizeof(float));
}

// The initializers rely on the member order: mappedData_ must come before fileURL_, which moves
// the path away, and before sampleCount_, which reads the mapping. Trailing bytes too few for a
// whole sample are not counted.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::filesystem::path fileURL)
    : mappedData_(std::make_shared<const platform::ml::MappedFile>(fileURL)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->bytes().size() / floatStride)) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const auto [from, n] = copyRange(sampleCount_, offset, count);
  if (n == 0) return;
  std::memcpy(destination, mappedData_->bytes().data() + from * floatStride, static_cast<std::size_t>(n) * floatStride);
}

void DiskBackedAudioSampleSource::cleanup() const noexcept {
  std::error_code ec;
  // The error-code overload reports failure without throwing, as noexcept requires; the code is
  // ignored, so calling this again is harmless.
  std::filesystem::remove(fileURL_, ec);
}

namespace AudioSourceFactory {

namespace {

// Writes everything or throws the system's error naming the file.
void writeAll(int fd, const float* data, std::size_t count, const std::filesystem::path& file) {
  const char* p = reinterpret_cast<const char*>(data);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::filesystem::filesystem_error("cannot write the sample file", file,
                                              std::error_code(errno, std::generic_category()));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Closes the descriptor and deletes the file on every way out, exceptions included, unless keep
// has been set. An fd of -1 means there is nothing left to close.
struct TemporaryFile {
  std::filesystem::path path;
  int fd = -1;
  bool keep = false;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
};

}  // namespace

DiskBackedResult makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) {
  const auto start = std::chrono::steady_clock::now();
  platform::media::AudioFile file = platform::media::AudioFile::open(url);
  platform::media::AudioConverter converter(file.fileFormat(), {static_cast<double>(targetSampleRate), 1});

  TemporaryFile temp;
  std::string pattern = (std::filesystem::temp_directory_path() / "quindle-samples-XXXXXX").string();
  // mkstemp writes the chosen name over the X's in pattern, so temp.path can be set only after it
  // succeeds.
  temp.fd = ::mkstemp(pattern.data());
  if (temp.fd < 0)
    throw std::filesystem::filesystem_error("cannot create a temporary sample file", pattern,
                                            std::error_code(errno, std::generic_category()));
  temp.path = pattern;

  constexpr std::uint32_t kBlock = 65536;
  auto buffer = platform::media::PcmBuffer::make(file.fileFormat(), kBlock);
  if (!buffer) throw platform::media::MediaError("cannot allocate a decoding buffer for " + url.string());
  std::vector<std::vector<float>> converted;
  for (;;) {
    const std::uint32_t n = file.read(*buffer, kBlock);
    if (n == 0) break;
    // Each block starts with one empty channel, so samples already written are not written again.
    converted.assign(1, {});
    converter.convert(*buffer, converted);
    writeAll(temp.fd, converted[0].data(), converted[0].size(), temp.path);
    // A short read is taken as the end. A length of 150000 arrives as 65536, 65536 and 18928;
    // 131072 fills two blocks and ends on the read that returns 0.
    if (n < kBlock) break;
  }
  converted.assign(1, {});
  // Collects what the converter still holds after the last block; without it the end of the audio
  // could be missing from the file.
  converter.flush(converted);
  writeAll(temp.fd, converted[0].data(), converted[0].size(), temp.path);
  // A delayed write error may surface only at close, so the result is checked before the file is
  // used. Either way fd is reset, or the guard would close the same number twice.
  if (::close(temp.fd) != 0) {
    temp.fd = -1;
    throw std::filesystem::filesystem_error("cannot write the sample file", temp.path,
                                            std::error_code(errno, std::generic_category()));
  }
  temp.fd = -1;
  auto source = std::make_shared<DiskBackedAudioSampleSource>(temp.path);
  // Set only once the source has been built: if mapping the file throws, the guard still deletes
  // it.
  temp.keep = true;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  AppLogger("AudioSourceFactory")
      .debug("Converted " + url.filename().string() + " to a disk-backed source of " +
             std::to_string(source->sampleCount()) + " samples");
  return {std::move(source), seconds};
}

}  // namespace AudioSourceFactory

}  // namespace quindle::models
