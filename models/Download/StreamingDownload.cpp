/*
 * Streams one HTTP response body into a partial file while a watchdog measures throughput. run
 * starts the watchdog and blocks in the session, which calls didReceiveResponse to open the file
 * and then didReceiveData for each chunk. Errors in these callbacks are stored, not thrown; run
 * picks the one to throw once the transfer has ended and the file is closed. The mutex guards the
 * state shared between the transfer and the watchdog, and a caller's stop and a stall both end the
 * transfer through the same stop source.
 */
#include "models/Download/StreamingDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "models/AppLogger.h"
#include "models/Download/DownloadError.h"
#include "models/Download/DownloadLogger.h"
#include "models/Download/PlatformError.h"
#include "models/Download/WatchdogQueue.h"

namespace quindle::models {
namespace {

namespace http = platform::http;

// Sorts errno into four codes: no permission or a read-only file system, no space or quota left, a
// missing path, and 512 for the rest. The message keeps the system's own text.
std::exception_ptr fileError(int error, const std::string& what, const std::string& file) {
  int code = 512;  // write failed for an unknown reason
  if (error == EACCES || error == EPERM || error == EROFS) code = 513;
  if (error == ENOSPC || error == EDQUOT) code = 640;
  if (error == ENOENT || error == ENOTDIR) code = kFileNoSuchFileError;
  return std::make_exception_ptr(
      PlatformError(kFileErrorDomain, code, what + " " + file + ": " + std::strerror(error), file));
}

}  // namespace

std::optional<int64_t> contentRangeTotal(std::string_view value) {
  std::string_view last;
  size_t start = 0;
  while (start <= value.size()) {
    size_t slash = value.find('/', start);
    std::string_view piece =
        value.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Empty pieces are passed over, so "bytes 100-199/1000" and "bytes 100-199/1000/" both give
    // 1000.
    if (!piece.empty()) last = piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (last.empty()) return std::nullopt;
  std::string_view digits = last;
  // from_chars does not accept a leading plus sign.
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t total = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  // The whole piece must be a number: the "*" of an unknown total, or a value too large for 64
  // bits, gives no result.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return total;
}

int64_t expectedTotal(const http::Response& response, int64_t startingCount) {
  if (auto range = response.header("Content-Range")) {
    if (auto total = contentRangeTotal(*range)) return *total;
  }
  const int64_t length = response.expectedContentLength();
  if (length < 0) return -1;
  // Resuming at 1000 with 500 bytes to come gives 1500; a sum that would overflow is reported as
  // unknown instead.
  if (length > INT64_MAX - startingCount) return -1;
  return startingCount + length;
}

StreamingDownloadDelegate::StreamingDownloadDelegate(Options options) : options_(std::move(options)) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() { closeFile(); }

bool StreamingDownloadDelegate::writeOutLocked(const char* data, std::size_t size) {
  while (size > 0) {
    // write may take only part of the block, so the loop moves on by what was accepted.
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      writeError_ = fileError(errno, "Cannot write partial file", options_.destination);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// May run twice, from run and from the destructor: the second call finds no descriptor and an
// empty buffer. After a recorded error the buffer is dropped, not written.
void StreamingDownloadDelegate::closeFile() {
  platform::sync::MutexLock lock(mutex_);
  if (fd_ >= 0 && !writeError_ && !pending_.empty()) writeOutLocked(pending_.data(), pending_.size());
  pending_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void StreamingDownloadDelegate::attachForTesting() {
  platform::sync::MutexLock lock(mutex_);
  attached_ = true;
}

http::Response StreamingDownloadDelegate::run(const http::Session& session, const http::Request& request,
                                              std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
  // Passes the caller's stop on to transferStop_, so the session has to watch a single token.
  std::stop_callback forward(stop, [this] { transferStop_.request_stop(); });
  {
    platform::sync::MutexLock lock(mutex_);
    attached_ = true;
  }
  uint64_t watchdog = 0;
  // Both limits must be set; otherwise no watchdog runs and a slow transfer is left alone.
  if (options_.minStallBytes >= 1 && options_.stallWindow > 0) {
    watchdog = WatchdogQueue::shared().schedule(options_.stallWindow, [this] { checkStall(); });
  }

  std::exception_ptr transportError;
  http::Response response;
  try {
    response = session.stream(request, *this, transferStop_.get_token());
  } catch (...) {
    // Kept for later, because the watchdog must be cancelled and the file closed first.
    transportError = std::current_exception();
  }
  if (watchdog != 0) WatchdogQueue::shared().cancel(watchdog);
  // Must come before writeError_ is read below, since this last write can fail as well.
  closeFile();  // also writes out what is still buffered, whatever ended the transfer

  bool stalled = false;
  std::exception_ptr writeError;
  {
    platform::sync::MutexLock lock(mutex_);
    finished_ = true;
    stalled = stalled_;
    writeError = writeError_;
  }
  // A stall or a write error itself makes the transfer end, and the transport may then report only
  // the consequence. The cause is therefore thrown first, and a stall stays recognisable for a
  // retry.
  if (stalled) throw DownloadError::stalled(options_.path, options_.stallWindow);
  if (writeError) std::rethrow_exception(writeError);
  if (transportError) std::rethrow_exception(transportError);
  return response;
}

void StreamingDownloadDelegate::checkStall() {
  int64_t delta = 0;
  {
    platform::sync::MutexLock lock(mutex_);
    if (finished_ || stalled_ || !attached_) return;
    // With minStallBytes 1000, a count that moved from 5000 to 5600 since the last tick gives 600
    // and marks a stall; 6000 would start a new window.
    delta = bytesWritten_ - bytesAtWindowStart_;
    bytesAtWindowStart_ = bytesWritten_;
    if (delta >= options_.minStallBytes) return;
    stalled_ = true;
  }
  downloadLogger().warning("Download of " + options_.path + " stalled (<" + std::to_string(options_.minStallBytes) +
                           " bytes in " + std::to_string(static_cast<int64_t>(options_.stallWindow)) +
                           "s); cancelling for retry.");
  // Outside the lock, as request_stop runs the registered stop callbacks on this thread before it
  // returns.
  transferStop_.request_stop();
}

bool StreamingDownloadDelegate::didReceiveResponse(const http::Response& response) {
  if (options_.onResponse) options_.onResponse(response);
  // No file is opened for such a status, so fd_ stays -1, the body is discarded and an existing
  // partial file keeps its bytes.
  if (response.statusCode < 200 || response.statusCode > 299) return true;

  const std::string& file = options_.destination;
  // Opened without truncation, because only the status tells whether the bytes already there are
  // to be kept.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  std::exception_ptr error;
  int64_t start = 0;
  if (fd < 0) {
    error = fileError(errno, "Cannot open partial file", file);
  } else if (response.statusCode == 206) {
    if (::lseek(fd, 0, SEEK_END) < 0) error = fileError(errno, "Cannot seek in partial file", file);
    // Writing continues at the file's end while counting starts at resumeOffset, so the caller
    // must pass the file's length for the two to agree.
    start = options_.resumeOffset;
  } else if (::ftruncate(fd, 0) != 0) {
    error = fileError(errno, "Cannot truncate partial file", file);
  }
  platform::sync::MutexLock lock(mutex_);
  if (error) {
    if (fd >= 0) ::close(fd);
    // Returning false ends the transfer; run then throws this error.
    writeError_ = error;
    return false;
  }
  fd_ = fd;
  pending_.clear();
  pending_.reserve(kWriteBuffer);
  bytesWritten_ = start;
  expectedTotal_ = expectedTotal(response, start);
  return true;
}

bool StreamingDownloadDelegate::didReceiveData(const char* data, std::size_t size) {
  int64_t written = 0;
  int64_t total = 0;
  {
    platform::sync::MutexLock lock(mutex_);
    if (fd_ < 0 || writeError_) return true;  // a non-2xx body: discarded
    // The count includes the resumed part: with 900 bytes present and a limit of 1000, a chunk of
    // 100 is accepted and one of 101 is refused before any of it is stored.
    if (options_.maxBytes >= 1 && bytesWritten_ + static_cast<int64_t>(size) > options_.maxBytes) {
      writeError_ = std::make_exception_ptr(DownloadError::invalidArtifact(
          options_.path, "size mismatch (expected " + std::to_string(options_.maxBytes) + " bytes, got more)"));
      return false;
    }
    // Small chunks are gathered into one write: a system call per network read costs more than
    // the copy. The buffer is sized once per transfer.
    if (pending_.size() + size > kWriteBuffer) {
      // Older bytes go out before the new chunk is handled, which keeps the file in order.
      if (!pending_.empty() && !writeOutLocked(pending_.data(), pending_.size())) return false;
      pending_.clear();
    }
    // A chunk this large goes straight to the file. The buffer is empty at this point, because any
    // content would have exceeded the limit above.
    if (size >= kWriteBuffer) {
      if (!writeOutLocked(data, size)) return false;
    } else {
      pending_.insert(pending_.end(), data, data + size);
    }
    // Counts received bytes, including those still in the buffer, so it can be ahead of the file's
    // length.
    bytesWritten_ += static_cast<int64_t>(size);
    written = bytesWritten_;
    total = expectedTotal_;
  }
  // Called without the lock, so the callback may use the accessors below, which take it.
  if (options_.onProgress) options_.onProgress(written, total);
  return true;
}

int64_t StreamingDownloadDelegate::bytesWritten() const {
  platform::sync::MutexLock lock(mutex_);
  return bytesWritten_;
}
int64_t StreamingDownloadDelegate::expectedTotalBytes() const {
  platform::sync::MutexLock lock(mutex_);
  return expectedTotal_;
}
bool StreamingDownloadDelegate::stalled() const {
  platform::sync::MutexLock lock(mutex_);
  return stalled_;
}

http::Response streamDownload(const http::Request& request, const std::string& destination, int64_t resumeOffset,
                              const std::string& path, int64_t minStallBytes, double stallWindow,
                              const http::Session& session, ByteCallback onProgress, ResponseCallback onResponse,
                              std::stop_token stop, int64_t maxBytes) {
  // A delegate serves one transfer only: its stop source and its finished and stalled flags are
  // never reset, so each attempt needs a new one.
  StreamingDownloadDelegate delegate(StreamingDownloadDelegate::Options{destination, resumeOffset, path, minStallBytes,
                                                                        stallWindow, std::move(onProgress),
                                                                        std::move(onResponse), maxBytes});
  return delegate.run(session, request, stop);
}

}  // namespace quindle::models
