// Blocking whole-buffer I/O on pipe descriptors. Writing to a pipe whose reader has gone raises an
// error (EPIPE) instead of killing the process with SIGPIPE.
#pragma once

#include <cstddef>

namespace quindle::platform::process {

// Writes all `size` bytes, continuing after short writes and EINTR. Throws std::system_error.
void writeAll(int fd, const void* data, std::size_t size);

// Reads at most `size` bytes, retrying EINTR. Returns 0 only at end of input. Throws std::system_error.
[[nodiscard]] std::size_t readSome(int fd, void* data, std::size_t size);

}  // namespace quindle::platform::process
