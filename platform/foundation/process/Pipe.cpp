#include "platform/foundation/process/Pipe.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

namespace quindle::platform::process {

namespace {

// Blocks SIGPIPE on this thread for the lifetime of the guard. A SIGPIPE raised by our own write
// stays pending while blocked; it is consumed before the old mask returns, unless one was already
// pending before (that one belongs to someone else).
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  void consumeOwn() {
    if (wasPending_) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool wasPending_ = false;
};

}  // namespace

void writeAll(int fd, const void* data, std::size_t size) {
  SigpipeGuard guard;
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EPIPE) guard.consumeOwn();
      throw std::system_error(err, std::generic_category(), "write to pipe");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

ssize_t writeOnce(int fd, const void* data, std::size_t size) {
  SigpipeGuard guard;
  const ssize_t n = ::write(fd, data, size);
  if (n < 0 && errno == EPIPE) {
    guard.consumeOwn();
    errno = EPIPE;
  }
  return n;
}

std::size_t readSome(int fd, void* data, std::size_t size) {
  if (size == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    throw std::system_error(errno, std::generic_category(), "read from pipe");
  }
}

}  // namespace quindle::platform::process
