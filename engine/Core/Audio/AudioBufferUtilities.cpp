/*
 * Joins PCM buffers and writes them to disk. An append checks the format, then the source range,
 * then the room, and sets the new frame length last, so a refused append leaves the destination as
 * it was.
 */
#include "engine/Core/Audio/AudioBufferUtilities.h"

#include "engine/Core/Common/Logging.h"
#include "platform/media/write/AudioFileWriter.h"

#include <algorithm>
#include <cstring>

namespace quindle::engine {

bool appendContents(PcmBuffer& destination, const PcmBuffer& source, std::uint32_t startingFrame,
                    std::uint32_t frameCount) {
  if (!(destination.format() == source.format())) {
    Logging::debug("Format mismatch");
    return false;
  }
  // Added in 64 bits, as startingFrame + frameCount could wrap around in 32 bits and pass the
  // check.
  if (static_cast<std::uint64_t>(source.frameLength()) < static_cast<std::uint64_t>(startingFrame) + frameCount) {
    Logging::error("Insufficient audio in buffer");
    return false;
  }
  const std::uint32_t room = destination.frameCapacity() - destination.frameLength();
  // With capacity 1000 and 900 frames in use, a request for 300 copies 100.
  if (frameCount > room) {
    Logging::debug("Insufficient space in buffer, reducing frame count to fit");
    frameCount = room;
  }
  const std::uint32_t at = destination.frameLength();
  for (std::uint32_t ch = 0; ch < source.format().channelCount; ++ch) {
    if (frameCount > 0) {
      std::memcpy(destination.channel(ch).data() + at, source.channel(ch).data() + startingFrame,
                  static_cast<std::size_t>(frameCount) * sizeof(float));
    }
  }
  destination.setFrameLength(at + frameCount);
  return true;
}

bool appendContents(PcmBuffer& destination, const PcmBuffer& source) {
  return appendContents(destination, source, 0, source.frameLength());
}

void saveBuffer(const PcmBuffer& buffer, const std::filesystem::path& url) {
  // A bare file name has no parent folder to create.
  if (url.has_parent_path()) std::filesystem::create_directories(url.parent_path());
  platform::media::writeAudioFile(url, buffer);
}

}  // namespace quindle::engine
