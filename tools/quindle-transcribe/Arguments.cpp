#include "tools/quindle-transcribe/Arguments.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "engine/Core/Common/Constants.h"

namespace quindle::transcribe {

namespace {

// A whole number from `low` to `high`, or nullopt.
std::optional<int> wholeNumber(const std::string& text, int low, int high) {
  try {
    std::size_t used = 0;
    const int n = std::stoi(text, &used);
    if (used != text.size() || n < low || n > high) return std::nullopt;
    return n;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (shown == limit) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
      // The bytes that continue a UTF-8 character are not characters of their own.
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) out += text[++i];
    }
    ++shown;
  }
  return out;
}

std::optional<std::string> parseArguments(int argc, const char* const* argv, Arguments& args) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--help" || a == "-h") {
      args.help = true;
    } else if (a == "--version") {
      args.version = true;
    } else if (a == "--list-languages") {
      args.listLanguages = true;
    } else if (a == "--word-timestamps") {
      args.wordTimestamps = true;
    } else if (a == "--word-cues") {
      args.wordCues = true;
    } else if (a == "--download-tokenizer") {
      args.downloadTokenizer = true;
    } else if (a == "--temperature-fallback-count" || a == "--threads") {
      const auto v = value();
      if (!v) return a + " needs a value";
      const bool threads = a == "--threads";
      const auto n = threads ? wholeNumber(*v, 1, 1024) : wholeNumber(*v, 0, 100);
      if (!n) {
        return a + (threads ? " must be a whole number from 1 to 1024" : " must be a whole number from 0 to 100") +
               ", not '" + printable(*v) + "'";
      }
      (threads ? args.threads : args.fallbackCount) = *n;
    } else if (a == "--language" || a == "--json" || a == "--srt" || a == "--vtt") {
      const auto v = value();
      if (!v || v->empty()) return a + " needs a value";
      if (a == "--language") args.language = *v;
      if (a == "--json") args.json = *v;
      if (a == "--srt") args.srt = *v;
      if (a == "--vtt") args.vtt = *v;
    } else if (a == "--") {
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + printable(a) + "'";
    } else {
      positional.push_back(a);
    }
  }
  if (args.help || args.version || args.listLanguages) return std::nullopt;
  if (positional.size() < 2) return "a model folder and at least one audio file are needed";
  args.modelDir = positional.front();
  args.audio.assign(positional.begin() + 1, positional.end());
  if (args.language && !engine::Constants::languageCodes().contains(*args.language)) {
    return "unknown language code '" + printable(*args.language) + "' (--list-languages lists the codes)";
  }
  return std::nullopt;
}

}  // namespace quindle::transcribe
