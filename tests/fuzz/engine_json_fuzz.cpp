// Decodes arbitrary bytes as the engine's wire records and as a model support table. Bad input must end
// in a DecodingError, never a crash; a wire record that decodes must encode again and read back to the
// same value, and a support table must encode and answer lookups.
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Hub/ModelSupport.h"
#include "engine/Core/Results/TranscriptionResult.h"
#include "platform/foundation/json/Json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace json = quindle::platform::json;
using namespace quindle::engine;

namespace {

template <class T, class Same>
void roundTrip(std::string_view text, Same same) {
  T value;
  try {
    value = json::decode<T>(text);
  } catch (const json::DecodingError&) {
    return;
  }
  const T back = json::decode<T>(json::encode(value));
  if (!same(value, back)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<DecodingOptions>(text, [](const DecodingOptions& a, const DecodingOptions& b) { return a == b; });
  roundTrip<TranscriptionResult>(text, [](const TranscriptionResult& a, const TranscriptionResult& b) {
    // NaN cannot come from JSON, so the segments compare equal when the coding is faithful.
    return a.text == b.text && a.language == b.language && a.segments == b.segments && a.seekTime == b.seekTime &&
           json::encode(a.timings) == json::encode(b.timings);
  });
  try {
    const auto config = json::decode<ModelSupportConfig>(text);
    (void)json::encode(config);
    (void)config.modelSupport("Mac15,3");
    (void)config.modelSupport("");
  } catch (const json::DecodingError&) {
  }
  return 0;
}
