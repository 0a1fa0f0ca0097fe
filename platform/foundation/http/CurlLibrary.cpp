#include "platform/foundation/http/CurlLibrary.h"

#include <string>

#include "platform/foundation/http/UrlError.h"
#include "platform/foundation/system/SharedLibraries.h"

namespace quindle::platform::http::curl {
namespace {

// The soname of libcurl's one ABI since 7.16; the headers describe it whatever TLS library it was built on.
constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
  Library library;
  std::string error;  // empty when every function was found and the library is set up
};

Loaded load() {
  Loaded loaded;
  SharedLibraries libraries({kLibrary}, "Nothing can be downloaded");
#define QUINDLE_CURL_FIND(name) loaded.library.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  QUINDLE_CURL_FUNCTIONS(QUINDLE_CURL_FIND)
#undef QUINDLE_CURL_FIND
  // Once, before any other call and while no other thread uses the library: this is inside the
  // thread-safe initialisation of library()'s static.
  if (libraries.error().empty()) {
    if (const CURLcode code = loaded.library.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
      libraries.fail("libcurl cannot be set up (code " + std::to_string(static_cast<int>(code)) + ")");
  }
  loaded.error = libraries.error();
  return loaded;
}

}  // namespace

const Library& library() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw UrlError(kUnknown, loaded.error);
  return loaded.library;
}

}  // namespace quindle::platform::http::curl
