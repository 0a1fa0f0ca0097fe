#pragma once
// What every hub request shares: the session (made once, with the registry's proxies), the
// offline switch, the access token, and the checks of hub responses. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/http/Session.h"

namespace quindle::models {

namespace HFClient {

// The shared session, created on first use; the proxy variables are read then and only then.
const platform::http::Session& session();

bool offlineMode();
void setOfflineMode(bool on);

// "HF_TOKEN", else "HUGGING_FACE_HUB_TOKEN", else "HUGGINGFACEHUB_API_TOKEN"; a variable that is
// set wins even when empty. Else the token file the hub's own command-line tools write when one logs in:
// "$HF_HOME/token" (HF_HOME defaults to "~/.cache/huggingface"), its surrounding blanks and line ends
// trimmed; none when it is missing, empty or larger than 4 KB. Read on every call. A token holding a
// control character (a line break would start a header of its own) throws DownloadError::invalidToken
// naming where it came from.
std::optional<std::string> huggingFaceToken();
// The token file's path as above.
std::string tokenFilePath();
// Sets "Authorization: Bearer <token>" when there is a token; throws as huggingFaceToken().
void authorize(platform::http::Request& request);

// The target of the first link with relation "next" in the "Link" header, when it is a URL.
std::optional<std::string> nextPageURL(const platform::http::Response& response);
// The "Link" header text alone, for callers without a response.
std::optional<std::string> nextPageURL(std::string_view linkHeader);

// True when the first 512 bytes, trimmed and lower-cased, begin like an HTML or XML document.
bool looksLikeHTML(std::string_view body);
// Throws DownloadError::htmlErrorResponse for a body that begins with markup.
void validateJSONResponse(std::string_view body, const std::string& path);

// "Retry-After" as seconds: a number (negative gives 0) or an HTTP date (past gives 0).
std::optional<double> retryAfter(const platform::http::Response& response);
std::optional<double> retryAfter(std::string_view value);

}  // namespace HFClient

}  // namespace quindle::models
