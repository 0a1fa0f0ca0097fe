#include "core/TimedText.h"

namespace quindle::core {

std::string TimedText::join(const std::vector<TimedText>& items) {
  std::string out;
  for (const TimedText& item : items) {
    if (!out.empty() && item.glue != true) out.push_back(' ');
    out += item.text;
  }
  return out;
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
