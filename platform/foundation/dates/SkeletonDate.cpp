/*
 * Looks up or works out the pattern for a skeleton and locale, then formats with it. Entries stay
 * for the life of the process, fallback patterns included.
 */
#include "platform/foundation/dates/SkeletonDate.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/foundation/dates/DateFormat.h"

namespace quindle::platform::dates {

std::string formatSkeleton(std::chrono::system_clock::time_point when, std::string_view skeleton,
                           std::string_view localeTag, std::string_view timeZone) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::string, std::less<>> patterns;
  std::string pattern;
  {
    const std::lock_guard lock(mutex);
    // The time zone is left out of the key because it does not affect the pattern.
    auto key = std::make_pair(std::string(skeleton), std::string(localeTag));
    auto found = patterns.find(key);
    if (found == patterns.end()) found = patterns.emplace(std::move(key), bestPattern(skeleton, localeTag)).first;
    // Copied so that formatting runs outside the lock.
    pattern = found->second;
  }
  return formatPattern(when, pattern, localeTag, timeZone);
}

}  // namespace quindle::platform::dates
