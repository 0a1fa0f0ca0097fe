#include "platform/ml/whisper/StoredPacking.h"

#include <atomic>
#include <vector>

#include "platform/foundation/json/Json.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/PackedLinear.h"

namespace quindle::platform::ml::whisper {

std::optional<StoredPacking> storedPacking(const std::filesystem::path& folder, const std::string& architecture,
                                           const WhisperParameters& p, const WeightsLocation& where,
                                           bool int8Products) {
  if (folder.empty()) return std::nullopt;
  const std::optional<std::string> file = packedCopyFileKey(where.file);
  if (!file) return std::nullopt;
  return StoredPacking{folder / kPackedCopyFileName,
                       *file + "\nprefix " + where.prefix + "\n" + architecture + " " + p.toJson(architecture) +
                           "\nproducts " + (int8Products ? "int8" : "bf16") + "\nlayout " +
                           std::to_string(kernels::kPackedLayoutVersion) + "\n" + kernels::instructionSetsInUse()};
}

bool restorePacked(const StoredPacking& stored, std::span<Linear* const> layers, bool int8Products, ThreadPool& pool) {
  std::string why;
  const std::unique_ptr<PackedCopyReader> copy = PackedCopyReader::open(stored.file, stored.key, why);
  auto remake = [&](const std::string& reason) {
    logPackedCopy("packed weights " + stored.file.string() + " not used (" + reason + "); packing them again");
    return false;
  };
  if (!copy) return why.empty() ? false : remake(why);
  if (copy->entries().size() != layers.size()) return remake("it holds another number of weights");

  std::vector<std::unique_ptr<kernels::PackedLinear>> restored(layers.size());
  std::atomic<bool> failed{false};
  const std::size_t count[] = {layers.size()};
  pool.parallelStages(count, [&](int, std::size_t i, int) {
    if (failed.load(std::memory_order_relaxed)) return;
    const auto& sections = copy->entries()[i];
    std::vector<std::size_t> sizes;
    for (const PackedSection& s : sections) sizes.push_back(static_cast<std::size_t>(s.bytes));
    const kernels::WeightMatrix& w = layers[i]->w;
    restored[i] = kernels::PackedLinear::restore(int8Products, w.rows, w.cols, sizes,
                                                 [&](std::span<const std::span<std::byte>> into) {
                                                   for (std::size_t s = 0; s < into.size(); ++s)
                                                     if (!copy->read(i, s, into[s])) return false;
                                                   return true;
                                                 });
    if (!restored[i]) failed.store(true, std::memory_order_relaxed);
  });
  if (failed.load()) return remake("a weight in it is corrupt or laid out otherwise");
  for (std::size_t i = 0; i < layers.size(); ++i) layers[i]->packed = std::move(restored[i]);
  return true;
}

void storePacked(const StoredPacking& stored, std::span<Linear* const> layers, ThreadPool& pool) {
  std::vector<std::vector<std::span<const std::byte>>> entries;
  for (const Linear* l : layers) {
    if (!l->packed) return;
    entries.push_back(l->packed->sections());
    if (entries.back().empty()) return;
  }
  const std::string failure = writePackedCopy(stored.file, stored.key, entries, pool);
  if (!failure.empty()) logPackedCopy("packed weights not stored: " + failure);
}

}  // namespace quindle::platform::ml::whisper
