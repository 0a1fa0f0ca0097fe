// Hub response headers and bodies: the Link, Retry-After and Content-Range parsers and the HTML/JSON guard.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/Download/DownloadError.h"
#include "models/Download/HFClient.h"
#include "models/Download/StreamingDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle::models;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)HFClient::nextPageURL(text);
  (void)HFClient::retryAfter(text);
  (void)HFClient::looksLikeHTML(text);
  (void)contentRangeTotal(text);
  try {
    HFClient::validateJSONResponse(text, "fuzz");
  } catch (const DownloadError&) {
  }
  return 0;
}
