// Writes a growing mono or multi-channel recording to a CAF or WAV file as 16-bit signed PCM, piece by
// piece. After every piece the header is brought up to date, so that a file cut off by a crash or a
// kill reads back whole up to the last piece written.
//
// Samples are 32-bit floats in -1…1: values beyond clip to the ends, NaN is written as silence.
// Not thread-safe: one thread writes a stream at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace quindle::platform::media {

class Pcm16Stream {
 public:
  // Creates the file; it must not exist yet (two streams never share a file). The container follows
  // the extension (".caf" or ".wav", any case). Nullptr with `error` filled when the file cannot be
  // made, and `code` with the system's reason when the system refused (no space left, not a folder …).
  [[nodiscard]] static std::unique_ptr<Pcm16Stream> create(const std::filesystem::path& path, int sampleRate,
                                                           int channelCount, std::string* error = nullptr,
                                                           std::error_code* code = nullptr);
  ~Pcm16Stream();
  Pcm16Stream(const Pcm16Stream&) = delete;
  Pcm16Stream& operator=(const Pcm16Stream&) = delete;

  // Appends interleaved frames (a multiple of the channel count). False when they could not all be
  // written; later pieces are still tried.
  bool append(std::span<const float> samples);
  // Appends as many whole frames of `samples` as the file takes and returns how many samples that was;
  // when not all, `error` says why (no space left, the file size limit …). The file reads back whole up
  // to them, so the caller can hand the rest again later and the recording stays without a gap.
  std::size_t appendSome(std::span<const float> samples, std::error_code& error);

  // Completes the header and closes the file. Also done by the destructor.
  void close();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  struct Impl;
  Pcm16Stream(std::filesystem::path path, std::unique_ptr<Impl> impl);
  std::filesystem::path path_;
  std::unique_ptr<Impl> impl_;
};

// One float sample as a 16-bit integer: scaled by 32768, rounded to nearest, clipped, NaN as 0.
[[nodiscard]] short pcm16FromFloat(float sample);

}  // namespace quindle::platform::media
