/*
 * Saves a later load the packing of a network's layers by keeping their packed products in one
 * keyed copy. storedPacking names the copy and builds its key, storePacked writes one entry per
 * layer, and restorePacked gives layer i the product made from entry i. Both calls therefore need
 * the layers in the same order. When restorePacked returns false the layers still have to be
 * packed, after which storePacked can replace the copy.
 */
#include "platform/ml/whisper/StoredPacking.h"

#include <atomic>
#include <vector>

#include "platform/foundation/json/Json.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/WeightBuffer.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/PackedLinear.h"

namespace quindle::platform::ml::whisper {

namespace {

// One weight's sections in a stored copy. Its layout is used where the copy is mapped: the copy is in the
// file cache already once it has been read or written, and reading it into memory of the process's own
// cost the load a second copy of every byte, and a fresh page for each, which took most of a large
// encoder's load.
class EntryOfCopy final : public kernels::StoredSections {
 public:
  EntryOfCopy(const PackedCopyReader& copy, std::size_t entry) : copy_(copy), entry_(entry) {}
  [[nodiscard]] bool read(std::size_t section, std::span<std::byte> into) const override {
    return copy_.read(entry_, section, into);
  }
  // The buffer gets the mapping along with the bytes, because the reader is destroyed when
  // restorePacked returns. An empty buffer means the section has no mapped bytes to lend.
  [[nodiscard]] WeightBuffer lend(std::size_t section) const override {
    const auto bytes = copy_.mapped(entry_, section);
    return bytes ? WeightBuffer(*bytes, copy_.mapping()) : WeightBuffer();
  }

 private:
  const PackedCopyReader& copy_;
  std::size_t entry_;
};

}  // namespace

std::optional<StoredPacking> storedPacking(const std::filesystem::path& folder, const std::string& architecture,
                                           const WhisperParameters& p, const WeightsLocation& where,
                                           bool int8Products) {
  if (folder.empty()) return std::nullopt;
  const std::optional<std::string> file = packedCopyFileKey(where.file);
  if (!file) return std::nullopt;
  // Each part of the key bears on the stored bytes: another weights file, prefix, parameter set,
  // product type, layout version or instruction set gives another key, so an old copy is refused
  // rather than misread.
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
  // No reader and no reason means there is no copy yet, the ordinary first load, so nothing is
  // logged.
  if (!copy) return why.empty() ? false : remake(why);
  if (copy->entries().size() != layers.size()) return remake("it holds another number of weights");

  // Products are collected here and moved into the layers only after every one succeeded, so a bad
  // entry halfway leaves no layer changed.
  std::vector<std::unique_ptr<kernels::PackedLinear>> restored(layers.size());
  std::atomic<bool> failed{false};
  const std::size_t count[] = {layers.size()};
  pool.parallelStages(count, [&](int, std::size_t i, int) {
    // This check only spares work after a failure, so relaxed order is enough; the load after the
    // stages decides.
    if (failed.load(std::memory_order_relaxed)) return;
    const auto& sections = copy->entries()[i];
    std::vector<std::size_t> sizes;
    for (const PackedSection& s : sections) sizes.push_back(static_cast<std::size_t>(s.bytes));
    const kernels::WeightMatrix& w = layers[i]->w;
    restored[i] = kernels::PackedLinear::restore(int8Products, w.rows, w.cols, sizes, EntryOfCopy(*copy, i));
    if (!restored[i]) failed.store(true, std::memory_order_relaxed);
  });
  if (failed.load()) return remake("a weight in it is corrupt or laid out otherwise");
  for (std::size_t i = 0; i < layers.size(); ++i) layers[i]->packed = std::move(restored[i]);
  return true;
}

void storePacked(const StoredPacking& stored, std::span<Linear* const> layers, ThreadPool& pool) {
  std::vector<std::vector<std::span<const std::byte>>> entries;
  for (const Linear* l : layers) {
    // One missing product or empty section list abandons the whole copy, since restorePacked needs
    // an entry for every layer.
    if (!l->packed) return;
    entries.push_back(l->packed->sections());
    if (entries.back().empty()) return;
  }
  const std::string failure = writePackedCopy(stored.file, stored.key, entries, pool);
  if (!failure.empty()) logPackedCopy("packed weights not stored: " + failure);
}

}  // namespace quindle::platform::ml::whisper
