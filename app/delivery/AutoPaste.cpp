#include "app/delivery/AutoPaste.h"

#include <mutex>
#include <utility>

#include "app/base/Log.h"

namespace quindle::app::AutoPaste {

std::string Target::printed() const {
  const char* name = kind == Kind::textField ? "textField" : kind == Kind::noTextField ? "noTextField" : "unknown";
  return std::string(name) + "(\"" + text + "\")";
}

StaleGrantCache::StaleGrantCache(std::function<bool()> probe, Clock now, std::function<void(std::string_view)> log)
    : probe_(std::move(probe)), now_(std::move(now)), log_(std::move(log)) {}

bool StaleGrantCache::stale() {
  const Scheduler::TimePoint now = now_();
  if (last_ && now - last_->at < std::chrono::duration<double>(kCacheSeconds)) return last_->stale;
  const bool stale = probe_();
  // Only the turn to stale is worth a line; the grant is read far too often to log every answer.
  if (stale && (!last_ || !last_->stale)) log_(kStaleLine);
  last_ = Probed{now, stale};
  return stale;
}

bool staleGrant() {
  // An X display that opens takes synthetic keys: the grant cannot go stale while it is granted.
  static StaleGrantCache cache([] { return false; }, [] { return Scheduler::Clock::now(); },
                               [](std::string_view line) { Log::app(line); });
  // Read on the main thread in the application; tests may read it from several at once.
  static std::mutex lock;
  const std::scoped_lock held(lock);
  return cache.stale();
}

}  // namespace quindle::app::AutoPaste
