// Reads an uncompressed sound file (CAF, WAV, AIFF and the other containers of the sound-file library)
// as 32-bit float samples at the file's own rate and channel count, from start to end. Meant for the
// recordings this program writes itself; anything else goes through decode/AudioFile.
//
// A CAF file cut off before the end its header declares is refused as malformed. Not thread-safe: one
// thread uses one reader at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/media/PcmBuffer.h"

namespace quindle::platform::media {

class SoundFileReader {
 public:
  // Throws MediaError naming the file when it cannot be opened or is not a sound file of a known kind,
  // or its rate or channel count is out of the ranges decode/AudioFile accepts.
  [[nodiscard]] static SoundFileReader open(const std::filesystem::path& path);

  SoundFileReader(SoundFileReader&&) noexcept;
  SoundFileReader& operator=(SoundFileReader&&) noexcept;
  ~SoundFileReader();

  [[nodiscard]] PcmFormat format() const;
  // Frames in the file.
  [[nodiscard]] std::int64_t length() const;
  // Index of the next frame `read` delivers.
  [[nodiscard]] std::int64_t position() const;

  // Reads up to `frames` frames into `buffer` from its first frame on and sets the buffer's frame length
  // to the count read, less than asked only at the end of the file. The buffer's format must equal
  // format() and its capacity hold `frames`; otherwise, and when reading fails, throws MediaError.
  std::uint32_t read(PcmBuffer& buffer, std::uint32_t frames);

 private:
  struct State;
  explicit SoundFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quindle::platform::media
