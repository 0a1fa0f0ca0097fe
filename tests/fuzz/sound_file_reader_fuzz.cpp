// Arbitrary bytes as a meeting recording: the reader either refuses them with an error or reads exactly
// the length it announced, in pieces, never crashing or reading past its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/media/MediaError.h"
#include "platform/media/read/SoundFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace media = quindle::platform::media;
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("quindle-sound-file-fuzz-" + std::to_string(::getpid()))).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    auto reader = media::SoundFileReader::open(path);
    auto buffer = media::PcmBuffer::make(reader.format(), 1024);
    if (!buffer) std::abort();
    std::int64_t total = 0;
    // A lying header cannot make the loop run on: the reads stop at what the file holds.
    while (const std::uint32_t n = reader.read(*buffer, 1024)) {
      if (n > 1024 || buffer->frameLength() != n) std::abort();
      total += n;
      if (total > reader.length()) std::abort();
    }
  } catch (const media::MediaError&) {
  }
  std::remove(path.c_str());
  return 0;
}
