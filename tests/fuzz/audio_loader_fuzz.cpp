// Arbitrary bytes as an audio file: loading ends in samples or an error, never a crash or a hang.
#include "engine/Core/Audio/AudioProcessor.h"

#include "engine/Core/Common/WhisperError.h"
#include "platform/media/MediaError.h"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("quindle-audio-fuzz-" + std::to_string(::getpid()))).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const auto samples = quindle::engine::AudioProcessor::loadAudioAsFloatArray(path);
    // A second, ranged read exercises seeking on whatever the bytes turned out to be.
    (void)quindle::engine::AudioProcessor::loadAudioFromPath(path, 0.01, 0.5);
    (void)samples;
  } catch (const quindle::platform::media::MediaError&) {
  } catch (const quindle::engine::WhisperError&) {
  }
  std::remove(path.c_str());
  return 0;
}
