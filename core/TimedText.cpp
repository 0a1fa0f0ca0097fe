#include "core/TimedText.h"

#include "core/UnicodeText.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/regex/Regex.h"

namespace quindle::core {
namespace {

using platform::regex::Regex;

const Regex& specialToken() {
  static const Regex pattern(R"re(<\|[^|]*\|>)re", Regex::Case::sensitive);
  return pattern;
}

const Regex& gluePattern() {
  static const Regex pattern(R"re(^([.,][0-9]|-[\p{L}\p{N}]|%))re", Regex::Case::sensitive);
  return pattern;
}

std::string lineText(std::string_view raw) {
  return unicode::trimWhiteSpaceAndLineBreaks(specialToken().removeAll(raw));
}

}  // namespace

std::string TimedText::join(std::span<const TimedText> items) {
  std::string out;
  std::size_t size = 0;
  for (const TimedText& item : items) size += item.text.size() + 1;
  out.reserve(size);
  for (const TimedText& item : items) {
    if (!out.empty() && item.glue != true) out.push_back(' ');
    out += item.text;
  }
  return out;
}

std::string textOf(const std::vector<engine::TranscriptionResult>& results) {
  std::string joined;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += results[i].text;
  }
  return unicode::trimWhiteSpaceAndLineBreaks(joined);
}

std::vector<TimedUnit> segmentsOf(const std::vector<engine::TranscriptionResult>& results, double offset) {
  bool wordMode = false;
  for (const auto& result : results) {
    for (const auto& segment : result.segments) {
      wordMode = wordMode || (segment.words && !segment.words->empty());
    }
  }
  std::vector<TimedUnit> units;
  for (const auto& result : results) {
    for (const auto& segment : result.segments) {
      if (wordMode) {
        if (!segment.words) continue;
        for (const auto& word : *segment.words) {
          std::string text = lineText(word.word);
          if (text.empty()) continue;
          const bool glue = gluePattern().search(text);
          units.push_back({offset + static_cast<double>(word.start), offset + static_cast<double>(word.end),
                           std::move(text), glue});
        }
      } else {
        std::string text = lineText(segment.text);
        if (text.empty()) continue;
        units.push_back({offset + static_cast<double>(segment.start), offset + static_cast<double>(segment.end),
                         std::move(text), false});
      }
    }
  }
  return units;
}

platform::json::Value toJson(const TimedText& item) {
  platform::json::Writer out;
  out.set("start", item.start);
  out.set("end", item.end);
  out.set("text", item.text);
  out.setOptional("glue", item.glue);
  return std::move(out).take();
}

void fromJson(const platform::json::Node& node, TimedText& item) {
  const platform::json::Reader in = node.object();
  item.start = in.required<double>("start");
  item.end = in.required<double>("end");
  item.text = in.required<std::string>("text");
  item.glue = in.optional<bool>("glue");
}

}  // namespace quindle::core
