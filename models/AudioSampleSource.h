#pragma once
// Read-only sources of mono 32-bit float samples for the diarizer: a window reader asks for the count
// and copies runs into buffers it owns, whether the samples sit in memory or in a mapped temporary
// file. Sources are immutable once made; any number of threads may copy from one at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace quindle::platform::ml {
class MappedFile;
}

namespace quindle::models {

class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  [[nodiscard]] virtual std::int64_t sampleCount() const = 0;
  /// Copies min(count, sampleCount − offset) samples from `offset` (a negative offset reads as 0) to the
  /// start of `destination`; the rest of the destination is left as it was. Nothing is copied for a
  /// count of 0 or less, an empty source, or an offset at or past the end.
  virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

/// A source over samples in memory; the samples are shared, never copied, between copies of the source.
class ArrayAudioSampleSource final : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples);
  [[nodiscard]] std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_->size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
  [[nodiscard]] const std::vector<float>& samples() const { return *samples_; }

 private:
  std::shared_ptr<const std::vector<float>> samples_;
};

/// A source over samples someone else owns, read in place: a long recording is never copied. The
/// samples must outlive the source and every copy of it.
class SpanAudioSampleSource final : public AudioSampleSource {
 public:
  explicit SpanAudioSampleSource(std::span<const float> samples) : samples_(samples) {}
  [[nodiscard]] std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
  [[nodiscard]] std::span<const float> samples() const { return samples_; }

 private:
  std::span<const float> samples_;
};

/// A source over a temporary file of raw little-endian 32-bit float samples, mapped into memory, so a
/// long recording stays out of the process's private memory. The file lives until `cleanup()`.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
 public:
  /// Maps the file. Throws ModelError naming the file when it cannot be opened or mapped.
  explicit DiskBackedAudioSampleSource(std::filesystem::path fileURL);
  static constexpr int floatStride = 4;
  [[nodiscard]] std::int64_t sampleCount() const override { return sampleCount_; }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
  [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }
  /// Deletes the file; a failure (a file already gone) is ignored. Samples stay readable while mapped.
  void cleanup() const noexcept;

 private:
  std::shared_ptr<const platform::ml::MappedFile> mappedData_;
  std::filesystem::path fileURL_;
  std::int64_t sampleCount_ = 0;
};

namespace AudioSourceFactory {

struct DiskBackedResult {
  std::shared_ptr<DiskBackedAudioSampleSource> source;
  double conversionSeconds = 0;
};

/// Decodes the audio of any audio or video file, converts it to mono at `targetSampleRate` into a
/// temporary sample file in the system's temporary folder, and maps that. Throws MediaError when the
/// file cannot be read or converted, a file error when the temporary file cannot be written; a
/// temporary file is never left behind on failure.
DiskBackedResult makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate);

}  // namespace AudioSourceFactory

}  // namespace quindle::models
