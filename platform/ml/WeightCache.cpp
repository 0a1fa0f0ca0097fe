#include "platform/ml/WeightCache.h"

#include <sys/stat.h>

namespace quindle::platform::ml {

std::optional<std::string> fileIdentity(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(file, ec);
  struct stat st {};
  if (ec || ::stat(canonical.c_str(), &st) != 0) return std::nullopt;
  // The inode tells a file replaced by rename from the one before it even when size and time agree.
  return canonical.string() + '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
         std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec);
}

WeightCache& WeightCache::shared() {
  static WeightCache cache;
  return cache;
}

std::shared_ptr<const void> WeightCache::getAny(const std::string& key,
                                                const std::function<std::shared_ptr<const void>()>& build) {
  const std::shared_ptr<Slot> slot = slotFor(key);
  platform::sync::MutexLock building(slot->building);
  if (auto weights = slot->weights.lock()) return weights;
  std::shared_ptr<const void> weights = build();
  slot->weights = weights;
  ++builds_;
  return weights;
}

std::shared_ptr<WeightCache::Slot> WeightCache::slotFor(const std::string& key) {
  platform::sync::MutexLock lock(mutex_);
  // Keys whose sets are gone and that no load is using are forgotten: a changed file leaves its old key
  // behind. Copies of a slot are only made under this lock, so a slot held by the map alone stays so.
  std::erase_if(slots_, [](const auto& entry) {
    if (entry.second.use_count() > 1) return false;
    platform::sync::MutexLock building(entry.second->building);
    return entry.second->weights.expired();
  });
  std::shared_ptr<Slot>& slot = slots_[key];
  if (!slot) slot = std::make_shared<Slot>();
  return slot;
}

std::size_t WeightCache::liveSets() {
  platform::sync::MutexLock lock(mutex_);
  std::size_t live = 0;
  for (const auto& [key, slot] : slots_) {
    platform::sync::MutexLock building(slot->building);
    live += slot->weights.expired() ? 0 : 1;
  }
  return live;
}

}  // namespace quindle::platform::ml
