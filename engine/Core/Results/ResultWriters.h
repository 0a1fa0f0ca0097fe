// Writers that store a finished TranscriptionResult as a file in one output folder: the result as JSON,
// SubRip subtitles and WebVTT subtitles. They keep no state between calls, never throw and never end the
// process; every file is replaced atomically, so a failed write leaves an older file whole, a symbolic
// link stays and the file it names is replaced, and a folder, device or FIFO of the name is refused
// (ResultFile.h). Folders are not created.
#pragma once

#include "engine/Core/Results/TranscriptionResult.h"

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// Write option of the subtitle writers: true asks for one cue per word of a segment that has words;
// otherwise every segment is one cue.
inline constexpr std::string_view kWordCues = "wordCues";

class ResultWriting {
 public:
  virtual ~ResultWriting() = default;

  [[nodiscard]] virtual const std::string& outputDir() const = 0;
  // Writes `result` to outputDir/<file><extension>. The subtitle writers read kWordCues from `options`.
  [[nodiscard]] virtual WriteResult write(const TranscriptionResult& result, const std::string& file,
                                          const std::optional<WriteOptions>& options = std::nullopt) = 0;

  // H:MM:SS or MM:SS, the marker, then milliseconds, rounded to the nearest millisecond:
  // 61.25 -> "00:01:01,250" (hours always, ",") or "01:01.250" (hours when needed, "."); 1.92 (stored
  // just below it) -> "00:00:01,920". A negative or non-finite time is written as zero.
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

  // The file's content.
  [[nodiscard]] static std::string render(const TranscriptionResult& result);

 private:
  std::string outputDir_;
};

class WriteSRT final : public ResultWriting {
 public:
  explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
  [[nodiscard]] WriteResult write(const TranscriptionResult& result, const std::string& file,
                                  const std::optional<WriteOptions>& options = std::nullopt) override;

  // The file's content.
  [[nodiscard]] static std::string render(const TranscriptionResult& result, bool wordCues = false);

 private:
  std::string outputDir_;
};

class WriteVTT final : public ResultWriting {
 public:
  explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
  [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
  [[nodiscard]] WriteResult write(const TranscriptionResult& result, const std::string& file,
                                  const std::optional<WriteOptions>& options = std::nullopt) override;

  // The file's content.
  [[nodiscard]] static std::string render(const TranscriptionResult& result, bool wordCues = false);

 private:
  std::string outputDir_;
};

}  // namespace quindle::engine
