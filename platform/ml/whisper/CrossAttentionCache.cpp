/*
 * Keys each encoder output by a hash of its contents and holds the cross-attention keys and values
 * made from it in a most-recent-first list. contentHash gives the number find looks up; after a
 * miss, recycle can supply old storage, reserve lays it out, at and rows address its parts, and
 * insert publishes the entry. Every access to the list and the spare holds mutex_; an inserted
 * entry is const, so reading it needs no lock.
 */
#include "platform/ml/whisper/CrossAttentionCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ml/ThreadPool.h"

namespace quindle::platform::ml::whisper {

namespace {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

}  // namespace

namespace {

std::size_t elementBytes(kernels::WeightType type) { return static_cast<std::size_t>(kernels::bytesPerWeight(type)); }

}  // namespace

// Keys and values share one buffer, keys first. For 2 channels of 1500 frames with 16-bit keys and
// 8-bit values, the keys take 6000 bytes, the values start at byte 6000 and the buffer is 9000
// bytes. A call that needs the same total keeps the buffer and its old contents.
void CrossKeysValues::reserve(int channelCount, int frameCount, kernels::WeightType keyType,
                              kernels::WeightType valueType) {
  const std::size_t count = static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(frameCount);
  const std::size_t keyBytes = count * elementBytes(keyType), bytes = keyBytes + count * elementBytes(valueType);
  if (memory_.size() != bytes) memory_ = WeightBuffer(bytes);
  channels = channelCount;
  frames = frameCount;
  keys.type = keyType;
  values.type = valueType;
  keys.data = static_cast<std::byte*>(memory_.data());
  values.data = keys.data + keyBytes;
  const std::size_t scales = static_cast<std::size_t>(channels) * static_cast<std::size_t>(scaleBlocks());
  // scaleBlocks() reads frames, so this must follow the assignments above. 1500 frames need 24
  // scales per channel, the last covering 28 frames.
  for (Runs* runs : {&keys, &values}) runs->scales.resize(runs->type == kernels::WeightType::s8 ? scales : 0);
}

// Zeroes a byte in every page, so it must run before the entry is filled; volatile keeps the
// stores from being optimised away.
void CrossKeysValues::touch() {
  constexpr std::size_t kPage = 4096;
  auto* bytes = static_cast<volatile std::byte*>(memory_.data());
  for (std::size_t i = 0; i < memory_.size(); i += kPage) bytes[i] = std::byte{0};
}

void* CrossKeysValues::at(const Runs& runs, int channel) const {
  return runs.data + static_cast<std::size_t>(channel) * static_cast<std::size_t>(frames) * elementBytes(runs.type);
}

// The result points into this entry's memory and scales, so it holds only while the entry lives
// and reserve is not called again.
kernels::WeightMatrix CrossKeysValues::rows(const Runs& runs, int channel, int count) const {
  kernels::WeightMatrix w{at(runs, channel), runs.type, count, frames, frames};
  if (runs.type == kernels::WeightType::s8) {
    w.scales = runs.scales.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(scaleBlocks());
    w.scaleBlock = kScaleFrames;
  }
  return w;
}

std::shared_ptr<const CrossKeysValues> CrossAttentionCache::find(std::uint64_t key) {
  platform::sync::MutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->key == key) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front();
    }
  }
  return nullptr;
}

// The entry must not be null and its key must be set already, since find reads it. Equal keys are
// not looked for: a duplicate takes a slot of its own and find meets the newer one first.
void CrossAttentionCache::insert(std::shared_ptr<const CrossKeysValues> entry) {
  platform::sync::MutexLock lock(mutex_);
  entries_.push_front(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_back();
}

namespace {

// Eight independent lanes keep the multiplies from serialising: the hash runs at memory speed, and a
// decoder step hashes the whole encoder output.
std::uint64_t hashBytes(const unsigned char* bytes, std::size_t n, std::uint64_t h) {
  constexpr int kLanes = 8;
  std::uint64_t lane[kLanes];
  for (int k = 0; k < kLanes; ++k) lane[k] = h ^ static_cast<std::uint64_t>(k);
  std::size_t i = 0;
  for (; i + 8 * kLanes <= n; i += 8 * kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      std::uint64_t v;
      std::memcpy(&v, bytes + i + 8 * k, 8);
      lane[k] = (lane[k] ^ v) * 0x9FB21C651E98DF25ull;
      lane[k] ^= lane[k] >> 31;
    }
  }
  // Bytes after the last full 64-byte block go into lane 0 one by one: of 150 bytes, 128 pass
  // through the lanes and 22 through here.
  for (; i < n; ++i) lane[0] = mix(lane[0], bytes[i]);
  for (int k = 0; k < kLanes; ++k) h = mix(h, lane[k]);
  return h;
}

}  // namespace

std::shared_ptr<CrossKeysValues> CrossAttentionCache::recycle() {
  platform::sync::MutexLock lock(mutex_);
  if (entries_.size() < capacity_) return std::exchange(spare_, nullptr);
  // A use count above 1 means someone outside still holds the oldest entry, so it stays. The empty
  // test guards back() when the capacity is 0.
  if (entries_.empty() || entries_.back().use_count() != 1) return nullptr;
  // The only holder is this cache, and the mutex keeps anyone from finding it now: it is ours to change.
  auto entry = std::const_pointer_cast<CrossKeysValues>(entries_.back());
  entries_.pop_back();
  return entry;
}

void CrossAttentionCache::keepSpare(std::shared_ptr<CrossKeysValues> spare) {
  platform::sync::MutexLock lock(mutex_);
  spare_ = std::move(spare);
}

std::uint64_t contentHash(const MultiArray& array, ThreadPool* pool) {
  std::uint64_t h = mix(0x243F6A8885A308D3ull, static_cast<std::uint64_t>(array.dataType()));
  for (int d : array.shape()) h = mix(h, static_cast<std::uint64_t>(d));
  const std::size_t size = elementSize(array.dataType());
  if (array.isContiguous()) {
    // Pieces of a size fixed by the byte count alone, hashed side by side and combined in order: the
    // same array hashes the same on any number of threads.
    constexpr std::size_t kMaxPieces = 64, kMinPiece = 64 * 1024;
    const auto* bytes = static_cast<const unsigned char*>(array.rawData());
    const std::size_t n = static_cast<std::size_t>(array.count()) * size;
    // Rounding up keeps the count within kMaxPieces, so parts cannot overflow: 3,840,000 bytes
    // make 59 pieces of at most 65,536 bytes, 10,000,000 bytes make 64 of 156,250.
    const std::size_t piece = std::max(kMinPiece, (n + kMaxPieces - 1) / kMaxPieces);
    const std::size_t pieces = std::max<std::size_t>(1, (n + piece - 1) / piece);
    std::uint64_t parts[kMaxPieces];
    auto run = [&](std::size_t b, std::size_t e, int) {
      for (std::size_t p = b; p < e; ++p) {
        const std::size_t begin = p * piece, end = std::min(n, begin + piece);
        parts[p] = hashBytes(bytes + begin, end - begin, mix(h, p));
      }
    };
    if (pool != nullptr && pieces > 1) {
      pool->parallelFor(pieces, run);
    } else {
      run(0, pieces, 0);
    }
    for (std::size_t p = 0; p < pieces; ++p) h = mix(h, parts[p]);
    return h;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) {
    std::uint64_t v = 0;
    std::memcpy(&v, static_cast<const unsigned char*>(array.rawData()) + array.offsetOfLinear(i) * size, size);
    h = mix(h, v);
  }
  return h;
}

}  // namespace quindle::platform::ml::whisper
