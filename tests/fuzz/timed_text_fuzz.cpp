// Decodes arbitrary bytes as one timed line and as a list of them; whatever decodes must encode and read
// back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/TimedText.h"
#include "platform/foundation/json/Json.h"

namespace {

template <class T>
void roundTrip(std::string_view text) {
  namespace json = quindle::platform::json;
  T value;
  try {
    value = json::decode<T>(text);
  } catch (const json::DecodingError&) {
    return;
  }
  std::string encoded;
  try {
    encoded = json::encode(value);
  } catch (const json::EncodingError&) {
    return;  // a number too large for a double reads as infinity, which JSON cannot hold
  }
  if (!(json::decode<T>(encoded) == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<quindle::core::TimedText>(text);
  roundTrip<std::vector<quindle::core::TimedText>>(text);
  return 0;
}
