/*
 * Lifts the soft limit of open files as far as an unprivileged process may, and reports the values
 * before and after.
 */
#include "app/entry/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace quindle::app {

DescriptorLimit DescriptorLimit::raise() {
  DescriptorLimit result;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::string("getrlimit: ") + std::strerror(errno);
    return result;
  }
  result.before = limit.rlim_cur;
  result.now = limit.rlim_cur;
  // Already at the ceiling, say 4096 of 4096: both values stay equal and no error is set.
  if (limit.rlim_cur == limit.rlim_max) return result;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::string("setrlimit: ") + std::strerror(errno);
    return result;
  }
  result.now = limit.rlim_cur;
  return result;
}

}  // namespace quindle::app
