// The meeting recorder's mix: every recording of the meeting added up and shaped by tanh, chunk by chunk,
// so that memory stays flat however long the meeting was.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/audio/MeetingRecorder.h"
#include "app/base/Log.h"
#include "platform/media/MediaError.h"
#include "platform/media/read/SoundFileReader.h"
#include "platform/media/write/FloatAudioStream.h"

namespace quindle::app {

using platform::media::FloatAudioStream;
using platform::media::MediaError;
using platform::media::SoundFileReader;

namespace {

struct Input {
  SoundFileReader reader;
  std::optional<platform::media::PcmBuffer> buffer;
  bool failed = false;
};

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::vector<std::int64_t> MeetingRecorder::mixChunks(std::int64_t totalFrames) {
  std::vector<std::int64_t> chunks;
  for (std::int64_t pos = 0; pos < totalFrames; pos += kMixChunkFrames) {
    chunks.push_back(std::min(totalFrames - pos, kMixChunkFrames));
  }
  return chunks;
}

void MeetingRecorder::mix(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                          const LogLine& logLine) {
  const LogLine log = logLine ? logLine : LogLine([](std::string_view line) { Log::app(line); });
  std::vector<Input> open;
  for (const auto& path : inputs) {
    try {
      SoundFileReader reader = SoundFileReader::open(path);
      // Inputs are not resampled: a recording at another rate would come out at the wrong speed.
      if (reader.format().sampleRate != format.sampleRate) {
        log("meeting: mix skips " + path.filename().string() + ": not " +
            std::to_string(static_cast<int>(format.sampleRate)) + " Hz");
        continue;
      }
      open.push_back(Input{std::move(reader), std::nullopt});
    } catch (const MediaError& error) {
      log("meeting: mix skips " + path.filename().string() + ": " + error.what());
    }
  }
  if (open.empty()) throw MeetingError::noRecording();

  // The mix is written beside the output and takes its place only when complete.
  std::filesystem::path part = output;
  part.replace_filename("." + output.stem().string() + ".part" + output.extension().string());
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  std::unique_ptr<FloatAudioStream> file = FloatAudioStream::create(part, format);
  const auto abandon = [&] {
    file.reset();
    std::filesystem::remove(part, ignored);
  };

  std::int64_t total = 0;
  for (const Input& input : open) total = std::max(total, input.reader.length());
  try {
    const auto capacity = static_cast<std::uint32_t>(std::min(total, kMixChunkFrames));
    std::optional<PcmBuffer> sum = capacity > 0 ? PcmBuffer::make(format, capacity) : std::nullopt;
    for (Input& input : open) {
      if (sum) input.buffer = PcmBuffer::make(input.reader.format(), capacity);
    }
    for (const std::int64_t chunk : mixChunks(total)) {
      // Without memory for the sum the mix ends here, keeping what was written so far.
      if (!sum) break;
      const auto n = static_cast<std::uint32_t>(chunk);
      const auto mixed = sum->channel(0).first(n);
      std::fill(mixed.begin(), mixed.end(), 0.0f);
      sum->setFrameLength(n);
      for (Input& input : open) {
        if (input.failed || !input.buffer || input.reader.position() >= input.reader.length()) continue;
        try {
          const std::uint32_t got = input.reader.read(*input.buffer, n);
          const auto samples = input.buffer->frames(0);
          for (std::uint32_t i = 0; i < got; ++i) mixed[i] += samples[i];
        } catch (const MediaError& error) {
          // A recording that cannot be read on adds nothing from here on; the others are still mixed.
          input.failed = true;
          log(std::string("meeting: mix stops reading an input: ") + error.what());
        }
      }
      for (float& s : mixed) s = std::tanh(s);
      file->append(*sum);
    }
    file->finish();
    std::filesystem::rename(part, output);
  } catch (...) {
    abandon();
    throw;
  }
  syncFolder(output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path());
}

}  // namespace quindle::app
