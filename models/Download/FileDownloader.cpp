/*
 * Fetches files from the model hub, to disk with resume or into memory. ensure() skips a
 * destination that exists; otherwise it builds the request and calls download(), which runs
 * attempt() under the retry policy on one partial file. Beside the partial lies a validator file
 * with the server's ETag or Last-Modified value. The two must stay in step, because bytes may be
 * extended only under the validator they arrived with. The body is checked before ensure() renames
 * it into place. fetchData() applies similar status and content checks in memory.
 */
#include "models/Download/FileDownloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "models/AppLogger.h"
#include "models/Download/DownloadError.h"
#include "models/Download/DownloadLogger.h"
#include "models/Download/HFClient.h"
#include "models/Download/ModelCache.h"
#include "models/Download/PlatformError.h"
#include "models/Download/StreamingDownload.h"
#include "models/ModelRegistry.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/http/Url.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::models::FileDownloader {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

// A file that is missing or cannot be measured counts as 0 bytes, which attempt() takes as nothing
// to resume.
int64_t fileSize(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

void removeQuietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// If only one of the two gets removed, attempt() still starts over: bytes without a validator are
// cleared, and a validator without bytes sends no Range header.
void clearPartialDownload(const fs::path& partial) {
  removeQuietly(partial);
  removeQuietly(validatorFile(partial));
}

std::optional<std::string> resumeValidator(const http::Response& response) {
  // If-Range needs a strong validator, so a weak tag such as W/"abc" is passed over for
  // Last-Modified. With neither header the result is empty and the download cannot be resumed
  // later.
  if (auto etag = response.header("ETag"); etag && !etag->starts_with("W/")) return etag;
  return response.header("Last-Modified");
}

std::optional<std::string> readValidator(const fs::path& file) {
  try {
    return platform::files::readFile(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Changes ASCII letters only, whatever the locale, which is enough to compare media types.
std::string lowered(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Written in place rather than through a temporary file: a process killed mid-write leaves at
// worst a torn validator, which the server's If-Range check refuses (a whole new body follows),
// while a killed atomic write would leave its temporary file behind in the cache folder.
void writeValidator(const fs::path& file, const std::string& value) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;  // without a validator the next attempt starts over; nothing is lost
  const char* p = value.data();
  size_t left = value.size();
  // write() may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from where the last call stopped.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

// Makes a random name in the layout of a version 4 UUID: the third group starts with 4, and the
// mask and OR keep the fourth between 8000 and bfff. With ".partial" it has 44 characters, which
// fits the buffer.
fs::path temporaryPartial() {
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "%08x-%04x-4%03x-%04x-%08x%04x.partial", random(), random() & 0xFFFF,
                random() & 0xFFF, (random() & 0x3FFF) | 0x8000, random(), random() & 0xFFFF);
  return fs::temp_directory_path() / name;
}

http::Session sessionFor(const std::optional<http::SessionConfiguration>& configuration) {
  return http::Session(configuration ? *configuration : HFClient::session().configuration());
}

// Throws the rate-limit error of a 429 or 503 answer, wrapped with the server's wish for a pause.
[[noreturn]] void throwRateLimited(const http::Response& response, const std::string& what) {
  const int status = static_cast<int>(response.statusCode);
  auto error =
      DownloadError::rateLimited(status, "Rate limited while " + what + " (HTTP " + std::to_string(status) + ")");
  // The hint carries the rate-limit error inside it, so both the pause and its cause reach the
  // retry policy.
  if (auto wait = HFClient::retryAfter(response)) {
    throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *wait);
  }
  throw error;
}

// Makes one try: decides from the partial and its validator whether to resume, streams the body,
// then judges status and content. On success it returns the partial with its validator removed.
// After a stall both files stay, so that the next try can go on from there.
fs::path attempt(int n, const http::Request& original, const std::string& path, int64_t expectedSize,
                 const fs::path& partial, const ByteCallback& onProgress, const DownloadConfig& config,
                 const std::optional<http::SessionConfiguration>& configuration, std::stop_token stop) {
  // Asked on each try, so switching to offline mode also stops a download between retries.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
  http::Request request = original;
  const fs::path validator = validatorFile(partial);
  const int64_t size = fileSize(partial);
  int64_t offset = 0;

  std::optional<std::string> value;
  if (auto text = readValidator(validator)) value = validatorValue(*text);
  if (!value) {
    // Without a usable validator nothing ties these bytes to the file the server holds now, so
    // they are dropped and the whole body is requested.
    if (size >= 1) clearPartialDownload(partial);
  } else if (size >= 1) {
    // An expected size below 1 means unknown, so any bytes present are resumed. With 400 of 1000
    // bytes the header is "bytes=400-", and If-Range makes the server send the whole file instead
    // if it has changed.
    if (expectedSize < 1 || size < expectedSize) {
      request.headers.set("Range", "bytes=" + std::to_string(size) + "-");
      request.headers.set("If-Range", *value);
      downloadLogger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                            std::to_string(n) + ")");
      offset = size;
    } else {
      // The partial is already as long as expected or longer, as when a process ended before the
      // rename. At 1000 of 1000 bytes it is checked and returned without a request; at 1200 the
      // size check throws, the files are cleared and the code below fetches everything from offset
      // 0.
      try {
        validateDownloadedArtifact(partial, nullptr, path, expectedSize);
        removeQuietly(validator);
        return partial;
      } catch (const DownloadError&) {
        clearPartialDownload(partial);
      }
    }
  }

  auto onResponse = [&validator, &partial](const http::Response& response) {
    const long status = response.statusCode;
    // A 206 continues the bytes already there, so partial and validator still belong together. A
    // status outside 2xx brings no file content and must not disturb them.
    if (status == 206 || status < 200 || status > 299) return;
    // The old bytes go before the new validator is stored: a process killed in between must not
    // leave the previous body's bytes under the new body's validator, which a later resume would
    // extend into a file of the right size but the wrong content.
    std::error_code ec;
    if (fs::exists(partial, ec)) fs::resize_file(partial, 0, ec);
    if (ec) {
      // The old bytes could not be cut away, so the validator goes instead; otherwise a later try
      // would resume them.
      removeQuietly(validator);
      return;
    }
    if (auto value = resumeValidator(response)) {
      writeValidator(validator, *value);
    } else {
      // This body came without a validator, and the stored one belongs to an earlier body.
      removeQuietly(validator);
    }
  };
  const http::Session session = sessionFor(configuration);
  http::Response response;
  try {
    // A body longer than the listing says can only be wrong; cutting it there keeps an endless
    // answer from filling the disk.
    response = streamDownload(request, partial.string(), offset, path, config.minStallBytes, config.stallWindow,
                              session, onProgress, onResponse, stop, expectedSize >= 1 ? expectedSize : -1);
  } catch (const DownloadError& e) {
    // Only this case says the bytes themselves are wrong; after other failures they are kept for
    // resuming.
    if (e.kind() == DownloadError::Case::invalidArtifact) clearPartialDownload(partial);
    throw;
  }

  const long status = response.statusCode;
  if (status == 429 || status == 503) throwRateLimited(response, "downloading " + path);
  if (status == 416) {
    // The server refused the range, so asking again with the same offset would fail the same way.
    // With both files gone a further try requests the whole body.
    clearPartialDownload(partial);
    throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
  }
  if (status < 200 || status > 299) {
    throw DownloadError::downloadFailed(path, std::make_exception_ptr(PlatformError::http(static_cast<int>(status))));
  }
  try {
    validateDownloadedArtifact(partial, &response, path, expectedSize);
  } catch (const DownloadError&) {
    clearPartialDownload(partial);
    throw;
  }
  // Removed only after the check has passed, since a complete file has nothing left to resume.
  removeQuietly(validator);
  return partial;
}

}  // namespace

void createEmptyFile(const fs::path& file) {
  // An empty file cannot be torn, so it needs no temporary file that a killed process would leave.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw fs::filesystem_error("cannot create empty file", file, std::error_code(errno, std::generic_category()));
  ::close(fd);
}

// Cleans stored text for use as a header value: surrounding blanks go, so "abc" with a final
// newline gives "abc". Text that is empty, not valid UTF-8 or holds a control character other than
// tab is refused, because a line break inside would split the header.
std::optional<std::string> validatorValue(std::string_view text) {
  if (!platform::utf8::isValid(text)) return std::nullopt;
  std::string value = trimmed(text);
  if (value.empty()) return std::nullopt;
  for (const unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
  }
  return value;
}

fs::path validatorFile(const fs::path& partial) { return fs::path(partial.string() + ".etag"); }
// Lies in the destination's own folder, so the final rename stays within one directory. For
// "m.bin" the files are "m.bin.partial" and "m.bin.partial.etag".
fs::path partialFile(const fs::path& destination) { return fs::path(destination.string() + ".partial"); }

http::Request resolveRequest(const std::string& repoRemotePath, const std::string& revision, const std::string& path,
                             double timeout) {
  // Only the file path is percent-encoded here; the revision goes in as given. The address is
  // parsed before the request is built, so a malformed base URL fails at this point and not during
  // the transfer.
  const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repoRemotePath) + "/resolve/" +
                           revision + "/" + http::percentEncodePath(path);
  if (!http::parseUrl(text)) throw ModelRegistry::Error(text);
  http::Request request;
  request.url = text;
  request.timeout = timeout;
  HFClient::authorize(request);
  return request;
}

fs::path download(const http::Request& request, const std::string& path, int64_t expectedSize,
                  const std::optional<fs::path>& partialFile, const ByteCallback& onProgress, int maxAttempts,
                  double minBackoff, const DownloadConfig& config,
                  const std::optional<http::SessionConfiguration>& configuration, const Control& control) {
  // Chosen once, outside the retried function, so that all tries share the same bytes. A temporary
  // name is new for each call, so without partialFile resuming works only between the tries of one
  // call.
  const fs::path partial = partialFile ? *partialFile : temporaryPartial();
  return RetryPolicy::withRetry(
      path, maxAttempts, minBackoff, downloadLogger(),
      [&](int n) {
        return attempt(n, request, path, expectedSize, partial, onProgress, config, configuration, control.stop);
      },
      control.stop, control.sleeper);
}

Outcome ensure(const RemoteFile& file, const std::string& repoRemotePath, const fs::path& destination,
               const std::string& revision, bool recoveringBlockedPaths, const DownloadConfig& config,
               const std::optional<http::SessionConfiguration>& configuration, const ByteCallback& onBytes,
               const Control& control) {
  std::error_code ec;
  // Presence alone decides; size and content are not compared. symlink_status looks at the link
  // itself, so a symbolic link counts as present whatever it points to.
  if (fs::exists(fs::symlink_status(destination, ec))) return Outcome::alreadyPresent;
  const fs::path parent = destination.parent_path();
  if (recoveringBlockedPaths) {
    ModelCache::createDirectoryRobustly(parent);
  } else if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) throw fs::filesystem_error("cannot create folder", parent, ec);
  }
  // A file listed as empty must be made here, because the check after a download rejects an empty
  // body.
  if (file.size == 0) {
    createEmptyFile(destination);
    return Outcome::createdEmpty;
  }
  const http::Request request = resolveRequest(repoRemotePath, revision, file.path, config.timeout);
  const fs::path finished = download(request, file.path, file.size, partialFile(destination), onBytes, 4, 1.0, config,
                                     configuration, control);
  fs::remove(destination, ec);
  // Renaming comes last, so the destination's name appears only once the body has passed its
  // checks.
  fs::rename(finished, destination);  // throws the file system's error
  return Outcome::downloaded;
}

// Returns the body whole from memory, so a retry starts again from the first byte. The request and
// session are made once and used for every try.
std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<http::SessionConfiguration>& configuration, const Control& control) {
  http::Request request;
  request.url = url;
  request.timeout = 1800;
  HFClient::authorize(request);
  const http::Session session = sessionFor(configuration);
  return RetryPolicy::withRetry(
      description, maxAttempts, minBackoff, downloadLogger(),
      [&](int) {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
        http::DataResponse data = session.fetch(request, control.stop);
        const long status = data.response.statusCode;
        if (status == 429 || status == 503) throwRateLimited(data.response, "fetching " + description);
        if (status < 200 || status > 299) {
          throw DownloadError::downloadFailed(description,
                                              std::make_exception_ptr(PlatformError::http(static_cast<int>(status))));
        }
        if (auto type = data.response.header("Content-Type")) {
          if (const std::string lower = lowered(*type); lower.find("text/html") != std::string::npos) {
            throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
          }
        }
        if (data.body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
        if (HFClient::looksLikeHTML(data.body)) {
          throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
        }
        return std::move(data.body);
      },
      control.stop, control.sleeper);
}

// Throws invalidArtifact on the first check that fails: media type, emptiness, HTML at the start,
// then size. The response is null when the bytes came from an earlier run, and the media type is
// then skipped.
void validateDownloadedArtifact(const fs::path& file, const http::Response* response, const std::string& path,
                                int64_t expectedSize) {
  if (response != nullptr) {
    if (auto type = response->header("Content-Type")) {
      if (const std::string lower = lowered(*type); lower.find("text/html") != std::string::npos) {
        throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
      }
    }
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char head[512];
    ssize_t got = 0;
    // Collects up to 512 bytes, as a single read() may return fewer; a shorter file ends the loop
    // early.
    while (got < static_cast<ssize_t>(sizeof head)) {
      const ssize_t n = ::read(fd, head + got, sizeof head - static_cast<size_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
    if (HFClient::looksLikeHTML(std::string_view(head, static_cast<size_t>(got)))) {
      throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
  }
  // Runs only when the size is known: 1000 expected and 990 on disk throws, while an expected size
  // of 0 or less accepts any length.
  if (expectedSize >= 1 && static_cast<int64_t>(size) != expectedSize) {
    throw DownloadError::invalidArtifact(
        path, "size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " + std::to_string(size) + ")");
  }
}

}  // namespace quindle::models::FileDownloader
