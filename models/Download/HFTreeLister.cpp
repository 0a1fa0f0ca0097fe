/*
 * Lists the files below a folder of a hub repository by walking its tree pages depth first.
 * listTree() sets the page budget and calls listFolder(), which follows the paging links of one
 * folder and calls itself for each folder it accepts, drawing on the same budget. The caller
 * supplies the filter and the page fetch; fetch() builds the latter from a session. Entries pass
 * the path checks before the filter sees them. A rate limit, a body that is not an array of
 * objects or a spent budget ends the listing with an exception.
 */
#include "models/Download/HFTreeLister.h"

#include <set>

#include "models/AppLogger.h"
#include "models/Download/DownloadError.h"
#include "models/Download/HFClient.h"
#include "models/ModelRegistry.h"
#include "platform/foundation/http/Url.h"
#include "platform/foundation/json/Json.h"

namespace quindle::models::HFTreeLister {
namespace {

namespace http = platform::http;
namespace json = platform::json;

const AppLogger& logger() {
  static const AppLogger l("HFTreeLister");
  return l;
}

// A hostile listing could nest folders without end or hand out fresh cursors forever; both are cut
// off well beyond any real repository. The budget of pages for a whole listing bounds the fan-out
// of folders that each name several more.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxPagesPerFolder = 10000;
constexpr size_t kMaxPagesPerListing = 100000;

// A path the cache may create: relative, without empty, "." or ".." components, without NUL.
bool isSafePath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // The bound includes the end of the text so that a trailing slash is caught: for "a/" the second
  // round starts at 2, finds an empty component and rejects the path.
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// A folder's entries lie below it; one that names the folder itself or a folder elsewhere would make
// the listing go round in circles.
bool liesBelow(const std::string& path, const std::string& folder) {
  // The slash test separates siblings with a common prefix: "a/b" lies below "a", "ab/c" does not.
  return folder.empty() || (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/');
}

std::vector<RemoteFile> listFolder(const std::string& repo, const std::string& revision, const std::string& startingAt,
                                   const Include& include, const Fetch& fetch, int depth, size_t& pagesLeft) {
  // The starting folder has depth 0, so folders down to 64 levels below it are listed and the next
  // level throws.
  if (depth > kMaxDepth) throw DownloadError::invalidResponse();
  std::string relative = "tree/" + revision;
  if (!startingAt.empty()) relative += "/" + startingAt;
  std::string next = ModelRegistry::apiModels(repo, relative);

  const std::string folder = startingAt.empty() ? "repo root" : startingAt;
  std::vector<RemoteFile> files;
  std::set<std::string> requested;
  for (;;) {
    // A repeated address would loop, so the files gathered so far are returned. The failed insert
    // leaves the set's size at the number of pages already fetched.
    if (!requested.insert(next).second) {
      logger().warning("Pagination cursor for " + folder + " repeats " + next + "; stopping after " +
                       std::to_string(requested.size()) + " page(s).");
      return files;
    }
    // The set already holds the address about to be fetched, so 10000 pages are read and the next
    // one is refused.
    if (requested.size() > kMaxPagesPerFolder) {
      logger().warning("Listing of " + folder + " passes " + std::to_string(kMaxPagesPerFolder) +
                       " pages; stopping there.");
      return files;
    }
    // pagesLeft is one counter shared by reference through the recursion. Running out throws, so
    // no partial listing is returned, unlike the two limits above.
    if (pagesLeft == 0) {
      logger().error("Listing passes " + std::to_string(kMaxPagesPerListing) + " pages; giving up at " + folder + ".");
      throw DownloadError::invalidResponse();
    }
    --pagesLeft;
    http::DataResponse page = fetch(next);
    const long status = page.response.statusCode;
    // Tested before the body, so a rate limit answered with an HTML page is still reported as a
    // rate limit.
    if (status == 429 || status == 503) {
      const std::string where = startingAt.empty() ? "" : " in " + startingAt;
      throw DownloadError::rateLimited(static_cast<int>(status), "Rate limited while listing files" + where +
                                                                     " (HTTP " + std::to_string(status) + ")");
    }
    HFClient::validateJSONResponse(page.body, startingAt);
    const json::Value document = json::parse(page.body);
    if (!document.is_array()) throw DownloadError::invalidResponse();
    // The whole page is checked before its first entry is used, so a bad element throws before a
    // folder of that page is requested.
    for (const auto& element : document) {
      if (!element.is_object()) throw DownloadError::invalidResponse();
    }
    for (const auto& entry : document) {
      auto path = entry.find("path");
      auto type = entry.find("type");
      if (path == entry.end() || !path->is_string() || type == entry.end() || !type->is_string()) continue;
      const std::string entryPath = path->get<std::string>();
      const std::string entryType = type->get<std::string>();
      if (entryType != "directory" && entryType != "file") continue;
      if (!isSafePath(entryPath)) {
        logger().warning("Skipping listed path that is not a plain relative path: " + entryPath);
        continue;
      }
      if (entryType == "directory") {
        if (!liesBelow(entryPath, startingAt)) {
          logger().warning("Skipping folder " + entryPath + " listed outside " + folder + ".");
          continue;
        }
        // A folder the filter refuses is not requested, so it costs no pages and its files never
        // reach the filter.
        if (!include(entryPath, true)) continue;
        auto inner = listFolder(repo, revision, entryPath, include, fetch, depth + 1, pagesLeft);
        // The inner files take their folder's place in the order.
        files.insert(files.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
      } else if (include(entryPath, false)) {
        // -1 stands for an unknown size. It remains when the size is missing, not an integer, or
        // above INT64_MAX, where the conversion could not keep the value.
        int64_t size = -1;
        auto s = entry.find("size");
        if (s != entry.end()) {
          if (s->is_number_integer() && !s->is_number_unsigned()) {
            size = s->get<int64_t>();
          } else if (s->is_number_unsigned() && s->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
            size = static_cast<int64_t>(s->get<uint64_t>());
          }
        }
        files.push_back(RemoteFile{entryPath, size});
      }
    }
    auto following = HFClient::nextPageURL(page.response);
    if (!following) return files;
    next = *following;
  }
}

}  // namespace

std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const Include& include, const Fetch& fetch) {
  // Each listing starts with a full budget of its own.
  size_t pagesLeft = kMaxPagesPerListing;
  return listFolder(repoRemotePath, revision, startingAt, include, fetch, 0, pagesLeft);
}

Fetch fetch(const http::Session& session, std::stop_token stop) {
  // The session is captured by reference and must outlive the returned function; the stop token is
  // copied.
  return [&session, stop](const std::string& url) {
    // Tested for each page, so switching to offline mode during a listing ends it at the next
    // page.
    if (HFClient::offlineMode()) {
      auto parts = http::parseUrl(url);
      throw DownloadError::networkDisabled("listTree(" + (parts ? parts->path : url) + ")");
    }
    http::Request request;
    request.url = url;
    request.timeout = 1800;
    HFClient::authorize(request);
    return session.fetch(request, stop);
  };
}

}  // namespace quindle::models::HFTreeLister
