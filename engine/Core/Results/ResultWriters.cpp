#include "engine/Core/Results/ResultWriters.h"

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/text/NumberText.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace quindle::engine {

using platform::text::formatted;

namespace {

// Percent-encodes everything but the characters a URL path may hold as they are.
std::string fileURL(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : path.string()) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       std::string_view("-._~/!$&'()*+,;=:@").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0x0F];
    }
  }
  return out;
}

WriteResult writeFile(const std::string& outputDir, const std::string& file, const char* extension,
                      const std::function<std::string()>& render) {
  WriteResult result;
  std::filesystem::path path;
  try {
    // The name is appended below the folder even when it begins with "/": joining paths would
    // otherwise replace the folder with the name.
    path = std::filesystem::path(outputDir) / std::filesystem::path(file + extension).relative_path();
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute;
    platform::files::writeFileAtomically(path, render());
    result.url = fileURL(path);
  } catch (const std::system_error& e) {
    result.code = e.code();
    result.error = e.what();
  } catch (const std::exception& e) {
    result.code = std::make_error_code(std::errc::invalid_argument);
    result.error = e.what();
  }
  return result;
}

// Subtitle cues: one per word when a segment has words, else one for the segment.
template <class Emit>
void forEachCue(const TranscriptionResult& result, Emit emit) {
  for (const auto& segment : result.segments) {
    if (segment.words && !segment.words->empty()) {
      for (const auto& word : *segment.words) emit(word.start, word.end, word.word);
    } else {
      emit(segment.start, segment.end, segment.text);
    }
  }
}

}  // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) {
  // No form is fixed for negative or non-finite times; zero keeps the file readable. Times beyond a
  // million hours are clamped so the integer conversions stay defined.
  if (!(seconds >= 0.0f) || std::isinf(seconds)) seconds = 0.0f;
  seconds = std::min(seconds, 3.6e9f);
  const auto hours = static_cast<long long>(seconds / 3600.0f);
  const auto minutes = static_cast<long long>(std::fmod(seconds, 3600.0f) / 60.0f);
  const auto wholeSeconds = static_cast<long long>(std::fmod(seconds, 60.0f));
  const float fraction = seconds - std::floor(seconds);
  const auto milliseconds = static_cast<long long>(fraction * 1000.0f);
  if (alwaysIncludeHours || hours > 0) {
    return formatted("%02lld:%02lld:%02lld", hours, minutes, wholeSeconds) + decimalMarker +
           formatted("%03lld", milliseconds);
  }
  return formatted("%02lld:%02lld", minutes, wholeSeconds) + decimalMarker + formatted("%03lld", milliseconds);
}

std::string ResultWriting::formatSegment(int index, float start, float end, const std::string& text) {
  return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
         text + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, const std::string& text) {
  return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

WriteResult WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                             const std::optional<WriteOptions>& /*options*/) {
  return writeFile(outputDir_, file, ".json", [&] { return platform::json::encodePretty(result); });
}

WriteResult WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                            const std::optional<WriteOptions>& /*options*/) {
  return writeFile(outputDir_, file, ".srt", [&] {
    std::string text;
    int index = 1;
    forEachCue(result, [&](float start, float end, const std::string& cue) {
      text += formatSegment(index++, start, end, cue);
    });
    return text;
  });
}

WriteResult WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                            const std::optional<WriteOptions>& /*options*/) {
  return writeFile(outputDir_, file, ".vtt", [&] {
    std::string text = "WEBVTT\n\n";
    forEachCue(result, [&](float start, float end, const std::string& cue) { text += formatTiming(start, end, cue); });
    return text;
  });
}

}  // namespace quindle::engine
