#pragma once
// Weights that models loaded from the same file share. The engine helper's main and fallback engines
// load the same compiled models with other compute units; without sharing, every matrix a network
// converts, quantizes or copies at load would sit in the process twice, which for the largest
// checkpoints is more than the helper may hold. The cache keeps only weak references: a weight set lives
// as long as some model holds it, and a load after the last one is gone builds it afresh.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::ml {

/// What tells one content of a file from another without reading it: canonical path, device, inode,
/// size and modification time. Nothing when the file cannot be examined (the load itself then says why).
[[nodiscard]] std::optional<std::string> fileIdentity(const std::filesystem::path& file);

class WeightCache {
 public:
  /// The process's cache.
  [[nodiscard]] static WeightCache& shared();

  /// The set cached under `key` while some model still holds it, or else what `build()` returns, which
  /// is cached from then on. `key` names everything the set's content depends on. Loads of one key wait
  /// for each other, so one set is built; loads of other keys go on meanwhile. When `build` throws,
  /// nothing is cached and the next load of the key builds again.
  template <class Weights, class Build>
  [[nodiscard]] std::shared_ptr<const Weights> get(const std::string& key, Build&& build) {
    // The type is part of the key, so a set is only ever handed back as the type it was built as.
    return std::static_pointer_cast<const Weights>(
        getAny(std::string(typeid(Weights).name()) + '\n' + key,
               [&]() -> std::shared_ptr<const void> { return std::shared_ptr<const Weights>(build()); }));
  }

  /// Sets built so far (each load that found nothing to share adds one).
  [[nodiscard]] std::uint64_t builds() const { return builds_.load(); }
  /// Sets some model holds now.
  [[nodiscard]] std::size_t liveSets();

 private:
  struct Slot {
    platform::sync::Mutex building;
    std::weak_ptr<const void> weights GUARDED_BY(building);
  };

  std::shared_ptr<const void> getAny(const std::string& key, const std::function<std::shared_ptr<const void>()>& build);
  std::shared_ptr<Slot> slotFor(const std::string& key);

  platform::sync::Mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> slots_ GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> builds_{0};
};

}  // namespace quindle::platform::ml
