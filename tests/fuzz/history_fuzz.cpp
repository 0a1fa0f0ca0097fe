// Decodes arbitrary bytes as a history file; whatever decodes must encode and read back equal, and a
// failure must be a decoding error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/model/History.h"
#include "platform/foundation/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = quindle::platform::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<quindle::app::History::Entry> entries;
  try {
    entries = quindle::app::decodeHistory(text);
  } catch (const json::DecodingError&) {
    return 0;
  }
  std::string encoded;
  try {
    encoded = quindle::app::encodeHistory(entries);
  } catch (const json::EncodingError&) {
    return 0;  // a date beyond a double's range reads as infinity, which JSON cannot hold
  }
  if (!(quindle::app::decodeHistory(encoded) == entries)) std::abort();
  return 0;
}
