// Decodes arbitrary bytes as a transcript; whatever decodes must encode and read back to the same value,
// and render as a page and as Markdown without reading outside its lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/Transcript.h"
#include "core/TranscriptHTML.h"
#include "platform/foundation/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = quindle::platform::json;
  using quindle::core::Transcript;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Transcript transcript;
  try {
    transcript = json::decode<Transcript>(text);
  } catch (const json::DecodingError&) {
    return 0;
  }
  try {
    if (!(json::decode<Transcript>(json::encode(transcript)) == transcript)) std::abort();
  } catch (const json::EncodingError&) {
    // a number too large for a double reads as infinity, which JSON cannot hold
  }
  const std::string page = quindle::core::TranscriptHTML::render(transcript, true);
  const std::string markdown = quindle::core::TranscriptHTML::renderMarkdown(transcript, false);
  if (page.find("</html>") == std::string::npos || markdown.empty()) std::abort();
  return 0;
}
