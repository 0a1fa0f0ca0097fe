#include "platform/foundation/http/CurlLibrary.h"

#include <string>

#include "platform/foundation/http/UrlError.h"
#include "platform/foundation/system/SharedLibraries.h"

namespace quindle::platform::http::curl {
namespace {

// The soname of libcurl's one ABI since 7.16; the headers describe it whatever TLS library it was built on.
constexpr const char* kLibrary = "libcurl.so.4";

void find(SharedLibraries& libraries, Library& library) {
#define QUINDLE_CURL_FIND(name) library.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  QUINDLE_CURL_FUNCTIONS(QUINDLE_CURL_FIND)
#undef QUINDLE_CURL_FIND
  // Once, before any other call and while no other thread uses the library: this runs inside the
  // thread-safe initialisation of library()'s static.
  if (libraries.error().empty()) {
    if (const CURLcode code = library.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
      libraries.fail("libcurl cannot be set up (code " + std::to_string(static_cast<int>(code)) + ")");
  }
}

}  // namespace

const Library& library() {
  static const auto loaded = loadLibrary<Library>({kLibrary}, "Nothing can be downloaded", find);
  if (!loaded.error.empty()) throw UrlError(kUnknown, loaded.error);
  return loaded.functions;
}

}  // namespace quindle::platform::http::curl
