#include "platform/media/decode/FfmpegHandles.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace quindle::platform::media::ffmpeg {
namespace {

thread_local std::string lastLogLine;

void captureLog(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int printPrefix = 1;
  library().av_log_format_line2(object, level, format, args, line, sizeof line, &printPrefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Keep only the message, without the "[component @ 0x...] " prefix.
  if (const auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string::npos) {
    text.erase(0, end + 2);
  }
  if (!text.empty()) lastLogLine = std::move(text);
}

}  // namespace

std::string describeError(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  library().av_strerror(code, buffer, sizeof buffer);
  std::string text(buffer);
  if (!lastLogLine.empty() && lastLogLine != text) text += " (" + lastLogLine + ")";
  return text;
}

void installLogCapture() {
  static std::once_flag once;
  std::call_once(once, [] {
    library().av_log_set_level(AV_LOG_ERROR);
    library().av_log_set_callback(captureLog);
  });
}

void clearLastLogLine() { lastLogLine.clear(); }

}  // namespace quindle::platform::media::ffmpeg
