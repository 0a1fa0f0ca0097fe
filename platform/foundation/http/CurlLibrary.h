// libcurl's functions as the HTTP layer calls them: looked up in the library when a program first reads a
// URL or starts a transfer, libcurl's global set-up done then. Linked directly, libcurl and the
// twenty-eight libraries it pulls in (TLS, HTTP/2, SSH, LDAP, Kerberos) were mapped and relocated at every
// start of every program, the engine helper's included, which never fetches anything. Only
// platform/foundation/http includes this header.
#pragma once

// The option setter is called through a pointer, which the compile-time checks of its arguments (a
// function-like macro of the same name) cannot take.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

namespace quindle::platform::http::curl {

// Each function the HTTP layer uses, by its own name and type.
// clang-format off
#define QUINDLE_CURL_FUNCTIONS(X)                                                                              \
  X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_strerror)       \
  X(curl_free) X(curl_global_init) X(curl_multi_add_handle) X(curl_multi_cleanup) X(curl_multi_info_read)      \
  X(curl_multi_init) X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_remove_handle) X(curl_multi_strerror) \
  X(curl_multi_wakeup) X(curl_slist_append) X(curl_slist_free_all) X(curl_url) X(curl_url_cleanup)            \
  X(curl_url_get) X(curl_url_set)
// clang-format on

struct Library {
#define QUINDLE_CURL_POINTER(name) decltype(&::name) name = nullptr;
  QUINDLE_CURL_FUNCTIONS(QUINDLE_CURL_POINTER)
#undef QUINDLE_CURL_POINTER
};

// The library, loaded and set up on the first call (thread-safe) and kept for the rest of the process.
// Throws UrlError (kUnknown) naming the library or function that could not be loaded, or the set-up that
// failed, on this call and every later one.
[[nodiscard]] const Library& library();

}  // namespace quindle::platform::http::curl
