// Writes a PCM buffer to a WAV or CAF file (chosen by the extension ".wav" or ".caf", any case) as 32-bit
// float samples at the buffer's rate and channel count. The file is replaced atomically: a failure
// leaves the old file, or none, in place. Thread-safe: calls share nothing.
#pragma once

#include "platform/media/PcmBuffer.h"

#include <filesystem>
#include <span>

namespace quindle::platform::media {

// Throws MediaError for an unknown extension, a rate that is not a whole number of Hz or an encoder
// failure, and platform::files::FileError when the file cannot be written. The folder must exist.
void writeAudioFile(const std::filesystem::path& path, const PcmBuffer& buffer);

// The same as 16-bit signed PCM, as Pcm16Stream writes it (clipped, NaN as silence): `samples` hold
// `channelCount` channels interleaved (a trailing part frame is left out), at `sampleRate` Hz.
void writePcm16AudioFile(const std::filesystem::path& path, std::span<const float> samples, int sampleRate,
                         int channelCount);

}  // namespace quindle::platform::media
