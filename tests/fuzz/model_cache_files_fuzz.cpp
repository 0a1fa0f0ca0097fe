// Feeds arbitrary bytes, as the model cache's small files may hold them, to their readers: the revision
// marker of a repository folder and the validator stored beside a partial download, whose value goes out
// as the If-Range header of the resumed request. Nothing may crash; a marker names a revision in valid
// UTF-8 without surrounding blanks, and a validator's value is one header line of valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/Download/FileDownloader.h"
#include "models/Download/ModelCache.h"
#include "platform/foundation/text/Utf8.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::models;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto revision = ModelCache::markedRevision(text)) {
    if (!quindle::platform::utf8::isValid(*revision)) std::abort();
    if (!revision->empty() && (blank(revision->front()) || blank(revision->back()))) std::abort();
  }
  if (const auto value = FileDownloader::validatorValue(text)) {
    if (value->empty() || !quindle::platform::utf8::isValid(*value)) std::abort();
    for (const char c : *value) {
      if (c == '\r' || c == '\n' || c == '\0') std::abort();
    }
  }
  return 0;
}
