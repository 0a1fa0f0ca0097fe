#pragma once
// Lists the files of one revision of a hub repository: one folder's pages through the "Link"
// header, depth first into the folders the caller's rule accepts. Nothing here retries.
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "models/Download/RemoteFile.h"
#include "platform/foundation/http/Session.h"

namespace quindle::models::HFTreeLister {

// (entry path, is a folder) → enter the folder / keep the file.
using Include = std::function<bool(const std::string& path, bool isDirectory)>;
// One page request: the body and the response head.
using Fetch = std::function<platform::http::DataResponse(const std::string& url)>;

// Throws DownloadError (rateLimited, htmlErrorResponse, invalidResponse, networkDisabled), the JSON
// layer's DecodingError for a body that is no JSON, ModelRegistry::Error, or the transport's error.
std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const Include& include, const Fetch& fetch);

// The page fetch bound to a session: offline check, GET with a 1800 s timeout and the token.
Fetch fetch(const platform::http::Session& session, std::stop_token stop = {});

}  // namespace quindle::models::HFTreeLister
