// Blocking whole-buffer I/O on pipe descriptors. Writing to a pipe whose reader has gone raises an
// error (EPIPE) instead of killing the process with SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace quindle::platform::process {

// Writes all `size` bytes, continuing after short writes and EINTR. Throws std::system_error.
void writeAll(int fd, const void* data, std::size_t size);

// One write(2) that cannot kill the process: a reader gone shows as -1 with errno EPIPE, not as SIGPIPE. For
// descriptors the caller keeps non-blocking and waits on itself (a clipboard handing its text to another
// program, which may give up and close its end at any moment).
[[nodiscard]] ssize_t writeOnce(int fd, const void* data, std::size_t size);

// Reads at most `size` bytes, retrying EINTR. Returns 0 only at end of input. Throws std::system_error.
[[nodiscard]] std::size_t readSome(int fd, void* data, std::size_t size);

}  // namespace quindle::platform::process
