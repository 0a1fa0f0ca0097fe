// Feeds arbitrary bytes to the reader of the diarizer's "plda-parameters.json": once as the whole file,
// and once as the psi tensor's Base64 text inside a well-formed file, so that the decoder is reached on
// every run. Every outcome is the values or an error; a Base64 text of whole groups gives one value per
// four decoded bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Core/OfflineDiarizerModels.h"
#include "platform/foundation/json/Json.h"

namespace {

using quindle::diarization::OfflineDiarizationError;
using quindle::diarization::OfflineDiarizerModels;
namespace json = quindle::platform::json;

bool isBase64Symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)OfflineDiarizerModels::parsePLDAPsi(text);
  } catch (const OfflineDiarizationError&) {
  } catch (const json::DecodingError&) {
  }

  // JSON strings hold any code point; bytes are taken as Latin-1 so that every input makes a document.
  std::string base64;
  bool whole = size % 4 == 0 && size > 0;
  for (const unsigned char c : text) {
    if (c < 0x80) {
      base64 += static_cast<char>(c);
    } else {
      base64 += static_cast<char>(0xC0 | (c >> 6));
      base64 += static_cast<char>(0x80 | (c & 0x3F));
    }
    whole = whole && isBase64Symbol(static_cast<char>(c));
  }
  json::Value root = json::Value::object();
  root["tensors"]["psi"]["data_base64"] = base64;
  try {
    const auto values = OfflineDiarizerModels::parsePLDAPsi(json::dump(root));
    if (whole && values.size() != size * 3 / 4 / 4) std::abort();
  } catch (const OfflineDiarizationError&) {
    // Fewer than four bytes: whole groups of four symbols hold three bytes each.
    if (whole && size >= 8) std::abort();
  }
  return 0;
}
