// Helpers on PCM buffers shared by the audio loader and the segment saver.
#pragma once

#include "platform/media/PcmBuffer.h"

#include <cstdint>
#include <filesystem>

namespace quindle::engine {

using platform::media::PcmBuffer;
using platform::media::PcmFormat;

// Appends `frameCount` frames of `source`, from `startingFrame` on, to the end of `destination` and
// returns whether it did. Fails (false, destination unchanged) when the formats differ ("Format
// mismatch", debug) or the source holds fewer frames ("Insufficient audio in buffer", error). When the
// destination lacks room, only what fits is appended ("Insufficient space in buffer, reducing frame
// count to fit", debug) and the result is still true. Every channel is appended.
[[nodiscard]] bool appendContents(PcmBuffer& destination, const PcmBuffer& source, std::uint32_t startingFrame,
                                  std::uint32_t frameCount);
// All frames of `source`.
[[nodiscard]] bool appendContents(PcmBuffer& destination, const PcmBuffer& source);

// Writes the buffer to an audio file (WAV or CAF by the extension, 32-bit float at the buffer's rate and
// channel count), creating missing folders first. Failures of the folder creation or the write are
// thrown as they come (std::filesystem::filesystem_error, platform::media::MediaError,
// platform::files::FileError).
void saveBuffer(const PcmBuffer& buffer, const std::filesystem::path& url);

}  // namespace quindle::engine
