#include "engine/Core/Results/ResultWriters.h"

#include "engine/Core/Results/ResultFile.h"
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
    writeResultFile(path, render());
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

bool wordCuesAsked(const std::optional<WriteOptions>& options) {
  if (!options) return false;
  const auto it = options->find(std::string(kWordCues));
  if (it == options->end()) return false;
  const bool* asked = std::any_cast<bool>(&it->second);
  return asked != nullptr && *asked;
}

std::int64_t milliseconds(float seconds) {
  // No form is fixed for negative or non-finite times; zero keeps the file readable. Times beyond a
  // million hours are clamped so the integer conversions stay defined.
  if (!(seconds >= 0.0f) || std::isinf(seconds)) return 0;
  return std::llround(std::min(static_cast<double>(seconds), 3.6e9) * 1000.0);
}

// Subtitle cues: one per segment, or one per word of a segment that has words when asked. A word too
// short to last a millisecond is shown with the word after it (or the one before it, at the end).
template <class Emit>
void forEachCue(const TranscriptionResult& result, bool wordCues, Emit emit) {
  struct Cue {
    float start, end;
    std::string text;
  };
  for (const auto& segment : result.segments) {
    if (!wordCues || !segment.words || segment.words->empty()) {
      emit(segment.start, segment.end, segment.text);
      continue;
    }
    std::vector<Cue> cues;
    std::string carried;
    for (const auto& word : *segment.words) {
      if (milliseconds(word.end) <= milliseconds(word.start)) {
        carried += word.word;
        continue;
      }
      cues.push_back({word.start, word.end, carried + word.word});
      carried.clear();
    }
    if (cues.empty()) {
      emit(segment.start, segment.end, carried);
      continue;
    }
    cues.back().text += carried;
    for (const auto& cue : cues) emit(cue.start, cue.end, cue.text);
  }
}

}  // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) {
  const std::int64_t total = milliseconds(seconds);
  const long long hours = total / 3'600'000;
  const long long minutes = total / 60'000 % 60;
  const long long wholeSeconds = total / 1000 % 60;
  const long long millis = total % 1000;
  if (alwaysIncludeHours || hours > 0) {
    return formatted("%02lld:%02lld:%02lld", hours, minutes, wholeSeconds) + decimalMarker +
           formatted("%03lld", millis);
  }
  return formatted("%02lld:%02lld", minutes, wholeSeconds) + decimalMarker + formatted("%03lld", millis);
}

std::string ResultWriting::formatSegment(int index, float start, float end, const std::string& text) {
  return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
         text + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, const std::string& text) {
  return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

std::string WriteJSON::render(const TranscriptionResult& result) { return platform::json::encodePretty(result); }

std::string WriteSRT::render(const TranscriptionResult& result, bool wordCues) {
  std::string text;
  int index = 1;
  forEachCue(result, wordCues,
             [&](float start, float end, const std::string& cue) { text += formatSegment(index++, start, end, cue); });
  return text;
}

std::string WriteVTT::render(const TranscriptionResult& result, bool wordCues) {
  std::string text = "WEBVTT\n\n";
  forEachCue(result, wordCues,
             [&](float start, float end, const std::string& cue) { text += formatTiming(start, end, cue); });
  return text;
}

WriteResult WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                             const std::optional<WriteOptions>& /*options*/) {
  return writeFile(outputDir_, file, ".json", [&] { return render(result); });
}

WriteResult WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                            const std::optional<WriteOptions>& options) {
  return writeFile(outputDir_, file, ".srt", [&] { return render(result, wordCuesAsked(options)); });
}

WriteResult WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                            const std::optional<WriteOptions>& options) {
  return writeFile(outputDir_, file, ".vtt", [&] { return render(result, wordCuesAsked(options)); });
}

}  // namespace quindle::engine
