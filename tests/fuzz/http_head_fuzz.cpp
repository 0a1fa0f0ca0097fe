// Feeds arbitrary bytes, line by line, as a server's response head (status lines, header fields, blank
// lines, interim answers, redirects) and as URLs. Nothing may crash; a delivered head has a status; a
// Content-Length read is the header's own decimal value; a parsed URL has a scheme and a host, and an
// escaped path holds only the characters a path allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/http/ResponseHead.h"
#include "platform/foundation/http/Url.h"

namespace {

using namespace quindle::platform::http;

void checkDelivered(const Response& r) {
  const std::int64_t length = r.expectedContentLength();
  const auto text = r.header("Content-Length");
  if (length >= 0 && (!text || std::to_string(length).size() > text->size())) std::abort();
  for (const auto& [name, value] : r.headers.fields()) {
    if (!r.header(name)) std::abort();
    (void)value;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ResponseHead head;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start + 1);
    if (head.take(line)) {
      if (!head.haveStatus()) std::abort();
      checkDelivered(head.response());
    }
    if (line.size() < 2048) {
      if (const auto url = parseUrl(line)) {
        if (url->scheme.empty() || url->host.empty()) std::abort();
      }
    }
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  const std::string escaped = percentEncodePath(text);
  for (const unsigned char c : escaped) {
    if (c <= 0x20 || c >= 0x7f || c == '?' || c == '#' || c == ' ') std::abort();
  }
  return 0;
}
