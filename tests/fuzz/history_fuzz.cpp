// Decodes arbitrary bytes as a history file; whatever decodes must encode and read back equal, and a
// failure must be a decoding error, never a crash. The reading that keeps what stands before damage must
// never throw, keep no more entries than the text has objects, and keep a whole file's entries whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/model/History.h"
#include "platform/foundation/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = quindle::platform::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quindle::app::HistoryReading reading = quindle::app::readHistory(text);
  if (reading.entries.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'))) std::abort();
  std::vector<quindle::app::History::Entry> entries;
  try {
    entries = quindle::app::decodeHistory(text);
  } catch (const json::DecodingError&) {
    return 0;
  }
  if (!(reading.entries == entries) || reading.cut || reading.unreadable != 0) std::abort();
  std::string encoded;
  try {
    encoded = quindle::app::encodeHistory(entries);
  } catch (const json::EncodingError&) {
    return 0;  // a date beyond a double's range reads as infinity, which JSON cannot hold
  }
  if (!(quindle::app::decodeHistory(encoded) == entries)) std::abort();
  return 0;
}
