// Writers that store a finished TranscriptionResult as a file in one output folder: the result as JSON,
// SubRip subtitles and WebVTT subtitles. They keep no state between calls, never throw and never end the
// process; every file is replaced atomically, so a failed write leaves an older file whole. Folders are
// not created.
#pragma once

#include "engine/Core/Results/TranscriptionResult.h"

#include <any>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace quindle::engine {

// Success carries the written file's absolute "file" URL; failure the error that stopped the write.
struct WriteResult {
  std::optional<std::string> url;
  std::error_code code;
  std::string error;

  [[nodiscard]] bool succeeded() const noexcept { return url.has_value(); }
};

using WriteOptions = std::map<std::string, std::any>;

class ResultWriting {
 public:
  virtual ~ResultWriting() = default;

  [[nodiscard]] virtual const std::string& outputDir() const = 0;
  // Writes `result` to outputDir/<file><extension>. `options` is accepted and not read.
  [[nodiscard]] virtual WriteResult write(const TranscriptionResult& result, const std::string& file,
                                          const std::optional<WriteOptions>& options = std::nullopt) = 0;

  // H:MM:SS or MM:SS, the marker, then milliseconds, all truncated in 32-bit arithmetic:
  // 61.25 -> "00:01:01,250" (hours always, ",") or "01:01.250" (hours when needed, "."). A negative
  // or non-finite time is written as zero.
  [[nodiscard]] static std::string formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker);
  // One SubRip cue: index, times with "," and hours, text, blank line.
  [[nodiscard]] static std::string formatSegment(int index, float start, float end, const std::string& text);
  // One WebVTT cue: times with "." and hours only when needed, text, blank line.
  [[nodiscard]] static std::string formatTiming(float start, float end, const std::string& text);
};

class WriteJSON final : public ResultWriting {
 public:
  explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
  [[nodiscard]] WriteResult write(const TranscriptionResult& result, const std::string& file,
                                  const std::optional<WriteOptions>& options = std::nullopt) override;

 private:
  std::string outputDir_;
};

class WriteSRT final : public ResultWriting {
 public:
  explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
  [[nodiscard]] WriteResult write(const TranscriptionResult& result, const std::string& file,
                                  const std::optional<WriteOptions>& options = std::nullopt) override;

 private:
  std::string outputDir_;
};

class WriteVTT final : public ResultWriting {
 public:
  explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
  [[nodiscard]] WriteResult write(const TranscriptionResult& result, const std::string& file,
                                  const std::optional<WriteOptions>& options = std::nullopt) override;

 private:
  std::string outputDir_;
};

}  // namespace quindle::engine
