// The operations every AudioProcessing implementation shares.
#include "engine/Core/Audio/AudioProcessing.h"

#include "engine/Core/Audio/AudioBufferUtilities.h"
#include "engine/Core/Audio/AudioProcessor.h"
#include "engine/Core/Common/Logging.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/foundation/text/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quindle::engine {

using platform::text::describeNumber;
namespace {

// The user's Downloads folder: $XDG_DOWNLOAD_DIR when it is absolute, else ~/Downloads.
std::filesystem::path downloadsFolder() {
  if (const char* dir = std::getenv("XDG_DOWNLOAD_DIR"); dir != nullptr && dir[0] == '/') return dir;
  return platform::paths::home() / "Downloads";
}

// Writes the window as 16 kHz mono for padOrTrimAudioShared. A std::exception thrown by the write
// is only logged, so the caller still gets its window.
void saveSegment(const MultiArray& window, int startAt) {
  const auto length = static_cast<std::uint32_t>(window.count());
  auto buffer = PcmBuffer::make({AudioProcessor::sampleRate, 1}, length);
  if (!buffer) {
    Logging::debug("Could not save file: no memory for the segment");
    return;
  }
  std::memcpy(buffer->channel(0).data(), window.data<float>(), length * sizeof(float));
  buffer->setFrameLength(length);
  // The name carries the start in seconds: startAt 24000 is 1.5. Two windows with the same start
  // share one name.
  const std::string name = "segment_" + describeNumber(static_cast<double>(startAt) / 16000.0) + ".wav";
  const std::filesystem::path url = downloadsFolder() / "SonarelSegments" / name;
  try {
    saveBuffer(*buffer, url);
    Logging::debug("Saved audio segment to file://" + url.string());
  } catch (const std::exception& error) {
    Logging::debug("Could not save file: " + std::string(error.what()));
  }
}

}  // namespace

// The lambda owns a copy of the path and does not capture this, so neither the argument nor this
// object has to outlive the load. A loading error is rethrown by the future's get().
std::future<PcmBuffer> AudioProcessing::loadAudioAsync(const std::string& fromPath) const {
  return std::async(std::launch::async, [fromPath] { return AudioProcessor::loadAudioFromPath(fromPath); });
}

std::optional<MultiArray> AudioProcessing::padOrTrimAudioShared(std::span<const float> fromArray, int startAt,
                                                                int toLength, bool saveSegment) {
  // The sign is tested before the cast, which would turn a negative start into a huge index. An
  // empty array fails here for every startAt.
  if (startAt < 0 || static_cast<std::size_t>(startAt) >= fromArray.size()) {
    Logging::error("startIndex is outside the buffer size");
    return std::nullopt;
  }
  if (toLength < 1) {
    Logging::error("toLength must be at least 1");
    return std::nullopt;
  }
  const std::size_t begin = static_cast<std::size_t>(startAt);
  // With 500000 samples, startAt 480000 and toLength 480000, 20000 samples are copied and 460000
  // zeros remain behind them.
  const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(toLength), fromArray.size() - begin);
  MultiArray window({toLength}, platform::ml::DataType::float32);  // zero-filled, so the padding is already there
  std::memcpy(window.data<float>(), fromArray.data() + begin, taken * sizeof(float));
  // The qualifier is needed because the bool parameter hides the function of the same name.
  if (saveSegment) engine::saveSegment(window, startAt);
  return window;
}

WaveformImage AudioProcessing::createWaveformImage(std::span<const float> fromAudio, double width, double height) {
  WaveformImage image;
  // NaN, infinite, zero and negative sizes become 0, and the cap keeps the cast within int; 99.9
  // gives 99.
  const auto whole = [](double v) { return std::isfinite(v) && v > 0 ? static_cast<int>(std::min(v, 65536.0)) : 0; };
  image.width = whole(width);
  image.height = whole(height);
  // Widened before multiplying, since 65536 × 65536 × 4 does not fit an int.
  const std::size_t bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
  image.pixels.assign(bytes, 0);
  // One float fills one four-byte pixel; samples beyond the picture are dropped.
  std::memcpy(image.pixels.data(), fromAudio.data(), std::min(bytes, fromAudio.size_bytes()));
  return image;
}

}  // namespace quindle::engine
