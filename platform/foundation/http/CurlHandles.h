/*
 * Smart pointers that free libcurl's easy handles, multi handles and header lists through the
 * loaded function table; a handle exists only once that table has loaded, so the deleters find it
 * ready.
 */
#pragma once
#include "platform/foundation/http/CurlLibrary.h"

#include <memory>

namespace quindle::platform::http {

struct EasyCloser {
  void operator()(CURL* c) const { curl::library().curl_easy_cleanup(c); }
};
struct MultiCloser {
  void operator()(CURLM* m) const { curl::library().curl_multi_cleanup(m); }
};
struct SlistCloser {
  void operator()(curl_slist* l) const { curl::library().curl_slist_free_all(l); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCloser>;
using MultiHandle = std::unique_ptr<CURLM, MultiCloser>;
using HeaderList = std::unique_ptr<curl_slist, SlistCloser>;

}  // namespace quindle::platform::http
