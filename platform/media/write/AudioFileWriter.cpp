#include "platform/media/write/AudioFileWriter.h"

#include "platform/foundation/files/AtomicFile.h"
#include "platform/media/MediaError.h"
#include "platform/media/write/Pcm16Stream.h"
#include "platform/media/write/SndfileHandles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quindle::platform::media {
namespace {

// The encoded file is built in memory through libsndfile's virtual I/O and then committed whole.
struct MemoryFile {
  std::string bytes;
  sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = static_cast<sf_count_t>(file->bytes.size());
  file->position = std::max<sf_count_t>(0, base + offset);
  return file->position;
}

sf_count_t memoryRead(void* out, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(file->bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(size - file->position, 0, count);
  std::memcpy(out, file->bytes.data() + file->position, static_cast<std::size_t>(n));
  file->position += n;
  return n;
}

sf_count_t memoryWrite(const void* in, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto end = static_cast<std::size_t>(file->position + count);
  if (file->bytes.size() < end) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, in, static_cast<std::size_t>(count));
  file->position += count;
  return count;
}

sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

int containerOrThrow(const std::filesystem::path& path) {
  const int container = sndfile::containerFor(path);
  if (container == 0) {
    throw MediaError("Cannot write audio file \"" + path.string() + "\": only .wav and .caf files can be written");
  }
  return container;
}

// Opens an encoder into `memory`; the caller writes the frames, closes it (which finishes the header) and
// commits the bytes.
sndfile::FilePtr openInMemory(const std::filesystem::path& path, SF_INFO& info, MemoryFile& memory) {
  SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
  sndfile::FilePtr file(sf_open_virtual(&io, SFM_WRITE, &info, &memory));
  if (!file) {
    throw MediaError("Cannot write audio file \"" + path.string() + "\": " + sf_strerror(nullptr));
  }
  return file;
}

}  // namespace

void writeAudioFile(const std::filesystem::path& path, const PcmBuffer& buffer) {
  const int container = containerOrThrow(path);
  const PcmFormat& format = buffer.format();
  if (format.sampleRate != std::floor(format.sampleRate) || format.sampleRate > 0x7FFFFFFF) {
    throw MediaError("Cannot write audio file \"" + path.string() + "\": the sample rate " +
                     std::to_string(format.sampleRate) + " is not a whole number of Hz");
  }

  SF_INFO info{};
  info.samplerate = static_cast<int>(format.sampleRate);
  info.channels = static_cast<int>(format.channelCount);
  info.format = container | SF_FORMAT_FLOAT;
  MemoryFile memory;
  sndfile::FilePtr file = openInMemory(path, info, memory);

  const std::uint32_t channels = format.channelCount;
  const std::uint32_t frames = buffer.frameLength();
  constexpr std::uint32_t block = 8192;
  std::vector<float> interleaved(static_cast<std::size_t>(block) * channels);
  for (std::uint32_t begin = 0; begin < frames; begin += block) {
    const std::uint32_t n = std::min(block, frames - begin);
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
      const float* src = buffer.channel(ch).data() + begin;
      for (std::uint32_t i = 0; i < n; ++i) interleaved[static_cast<std::size_t>(i) * channels + ch] = src[i];
    }
    if (sf_writef_float(file.get(), interleaved.data(), n) != n) {
      throw MediaError("Cannot write audio file \"" + path.string() + "\": " + sf_strerror(file.get()));
    }
  }
  file.reset();  // finishes the header
  files::writeFileAtomically(path, memory.bytes);
}

void writePcm16AudioFile(const std::filesystem::path& path, std::span<const float> samples, int sampleRate,
                         int channelCount) {
  const int container = containerOrThrow(path);
  if (sampleRate <= 0 || channelCount <= 0) {
    throw MediaError("Cannot write audio file \"" + path.string() +
                     "\": sample rate and channel count must be positive");
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channelCount;
  info.format = container | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  MemoryFile memory;
  sndfile::FilePtr file = openInMemory(path, info, memory);

  const auto channels = static_cast<std::size_t>(channelCount);
  const std::size_t frames = samples.size() / channels;
  constexpr std::size_t block = 8192;
  std::vector<short> pcm(block * channels);
  for (std::size_t begin = 0; begin < frames; begin += block) {
    const std::size_t n = std::min(block, frames - begin);
    const auto piece = samples.subspan(begin * channels, n * channels);
    std::transform(piece.begin(), piece.end(), pcm.begin(), pcm16FromFloat);
    if (sf_writef_short(file.get(), pcm.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      throw MediaError("Cannot write audio file \"" + path.string() + "\": " + sf_strerror(file.get()));
    }
  }
  file.reset();  // finishes the header
  files::writeFileAtomically(path, memory.bytes);
}

}  // namespace quindle::platform::media
