#include "diarization/Offline/Clustering/CentroidLinkage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <unistd.h>

// Centroid linkage is not monotone (a merge may sit below the merge beneath it), so the
// nearest-neighbour chain does not apply, and a stored distance matrix would take n² memory.
// Instead every cluster slot i keeps a lower bound of the distance to its nearest active slot
// j > i, and a heap orders the slots by that bound. The slot at the top is checked: when its
// recorded neighbour is still active and still at exactly that distance, no pair can be closer,
// because every other bound in the heap is at least as large. Otherwise its neighbour is searched
// again and it goes back into the heap. A merged cluster takes the larger slot of its pair, so only
// the slots below it can see a new, smaller distance; those are updated at once. Removing a cluster
// only raises true distances, which keeps every other bound valid.

namespace {

// Whether the centroids and the per-slot arrays could fit in the machine's memory. A request
// beyond it is refused before it is tried: overcommit would only defer the failure to the first
// touch, and a sanitizer's allocator aborts on it.
bool fitsInMemory(std::size_t n, std::size_t dim) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return true;
  const double padded = std::ceil(static_cast<double>(dim) / 32.0) * 32.0;
  const double needed = (static_cast<double>(n) * padded + 8.0 * static_cast<double>(n)) * 8.0;
  return needed <= static_cast<double>(pages) * static_cast<double>(pageSize);
}

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct NumericFailure {};

// Centroids are stored in blocks of kBlock values: block k of every slot lies together, so a scan
// over many slots that stops after the first block or two reads little more than those blocks.
// The values past `dim` in the last block are zeros and add nothing to a distance.
constexpr std::size_t kBlock = 32;

// The squared distance of two slots whose first blocks are at x and y, with `stride` values from one
// block of a slot to its next. Four running sums in a fixed order: the compiler can vectorise them
// without reassociating, and every call with the same two slots gives the same bits in either order.
//
// The sums only grow, so once they reach `limit` the pair cannot be closer than what the caller
// already has, and the partial sum (at least `limit`) is returned. A sum below `limit` is always
// complete and equal to the one without a limit. Centroids are finite (checked on entry and after
// every merge), so no sum is ever NaN.
double squaredDistance(const double* x, const double* y, std::size_t blocks, std::size_t stride,
                       double limit = std::numeric_limits<double>::infinity()) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (std::size_t block = 0; block < blocks; ++block, x += stride, y += stride) {
    for (std::size_t k = 0; k < kBlock; k += 4) {
      const double e0 = x[k] - y[k], e1 = x[k + 1] - y[k + 1], e2 = x[k + 2] - y[k + 2], e3 = x[k + 3] - y[k + 3];
      s0 += e0 * e0;
      s1 += e1 * e1;
      s2 += e2 * e2;
      s3 += e3 * e3;
    }
    if ((s0 + s1) + (s2 + s3) >= limit) break;
  }
  return (s0 + s1) + (s2 + s3);
}

bool allFinite(const double* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

// A binary min-heap of slots keyed by (bound, slot), with each slot's position kept so that a key
// can move in either direction.
class SlotHeap {
 public:
  SlotHeap(std::size_t n, const std::vector<double>& key) : key_(key), position_(n, kNone) { heap_.reserve(n); }

  [[nodiscard]] bool empty() const { return heap_.empty(); }
  [[nodiscard]] std::size_t top() const { return heap_.front(); }
  [[nodiscard]] bool contains(std::size_t slot) const { return position_[slot] != kNone; }

  void push(std::size_t slot) {
    position_[slot] = heap_.size();
    heap_.push_back(slot);
    up(heap_.size() - 1);
  }

  void remove(std::size_t slot) {
    const std::size_t at = position_[slot];
    if (at == kNone) return;
    const std::size_t last = heap_.back();
    heap_.pop_back();
    position_[slot] = kNone;
    if (at == heap_.size()) return;
    heap_[at] = last;
    position_[last] = at;
    down(up(at));
  }

  // The slot's key has changed; put it where it belongs, or in the heap if it was not there.
  void update(std::size_t slot) {
    if (position_[slot] == kNone) {
      push(slot);
    } else {
      down(up(position_[slot]));
    }
  }

 private:
  [[nodiscard]] bool before(std::size_t a, std::size_t b) const {
    return key_[a] < key_[b] || (key_[a] == key_[b] && a < b);
  }
  void place(std::size_t at, std::size_t slot) {
    heap_[at] = slot;
    position_[slot] = at;
  }
  std::size_t up(std::size_t at) {
    const std::size_t slot = heap_[at];
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!before(slot, heap_[parent])) break;
      place(at, heap_[parent]);
      at = parent;
    }
    place(at, slot);
    return at;
  }
  void down(std::size_t at) {
    const std::size_t slot = heap_[at];
    const std::size_t size = heap_.size();
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= size) break;
      if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
      if (!before(heap_[child], slot)) break;
      place(at, heap_[child]);
      at = child;
    }
    place(at, slot);
  }

  const std::vector<double>& key_;
  std::vector<std::size_t> position_;
  std::vector<std::size_t> heap_;
};

class Linkage {
 public:
  Linkage(const double* features, std::size_t n, std::size_t dim)
      : n_(n),
        blocks_((dim + kBlock - 1) / kBlock),
        centroids_(blocks_ * n * kBlock, 0.0),
        size_(n, 1.0),
        node_(n),
        neighbour_(n, kNone),
        bound_(n, std::numeric_limits<double>::infinity()),
        heap_(n, bound_) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t d = 0; d < dim; ++d)
        centroids_[(d / kBlock * n + i) * kBlock + d % kBlock] = features[i * dim + d];
    }
    active_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      node_[i] = static_cast<double>(i);
      active_.push_back(i);
    }
  }

  void run(double* out) {
    for (std::size_t i = 0; i + 1 < n_; ++i) {
      searchNeighbour(i, i + 1);
    }
    for (std::size_t step = 0; step + 1 < n_; ++step) {
      const auto [a, b, distance2] = closestPair();
      merge(a, b);
      double* row = out + 4 * step;
      row[0] = std::min(node_[a], node_[b]);
      row[1] = std::max(node_[a], node_[b]);
      row[2] = std::sqrt(distance2);
      row[3] = size_[b];
      node_[b] = static_cast<double>(n_ + step);
      finishMerge(a, b);
    }
  }

 private:
  struct Pair {
    std::size_t a, b;
    double distance2;
  };

  // The first block of a slot's centroid; block k is k × stride() values further on.
  [[nodiscard]] const double* row(std::size_t slot) const { return centroids_.data() + slot * kBlock; }
  double* row(std::size_t slot) { return centroids_.data() + slot * kBlock; }
  [[nodiscard]] std::size_t stride() const { return n_ * kBlock; }
  [[nodiscard]] double distance(std::size_t a, std::size_t b) const {
    return squaredDistance(row(a), row(b), blocks_, stride());
  }

  // Exact nearest active slot above `slot`, searched from position `from` of the active list;
  // the lowest slot wins a tie. A slot with nothing above it leaves the heap.
  void searchNeighbour(std::size_t slot, std::size_t from) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t found = kNone;
    const double* x = row(slot);
    for (std::size_t k = from; k < active_.size(); ++k) {
      const std::size_t j = active_[k];
      const double d = squaredDistance(x, row(j), blocks_, stride(), best);
      if (found == kNone || d < best) {
        best = d;
        found = j;
      }
    }
    neighbour_[slot] = found;
    bound_[slot] = best;
    if (found == kNone) {
      heap_.remove(slot);
    } else {
      heap_.update(slot);
    }
  }

  [[nodiscard]] std::size_t activePosition(std::size_t slot) const {
    return static_cast<std::size_t>(std::lower_bound(active_.begin(), active_.end(), slot) - active_.begin());
  }

  Pair closestPair() {
    for (;;) {
      const std::size_t a = heap_.top();
      const std::size_t b = neighbour_[a];
      if (b != kNone && size_[b] > 0) {
        const double d = distance(a, b);
        if (d == bound_[a]) return {a, b, d};
      }
      searchNeighbour(a, activePosition(a) + 1);
    }
  }

  // The new centroid, in slot b.
  void merge(std::size_t a, std::size_t b) {
    const double na = size_[a], nb = size_[b], total = na + nb;
    const double* x = row(a);
    double* y = row(b);
    for (std::size_t block = 0; block < blocks_; ++block, x += stride(), y += stride()) {
      for (std::size_t k = 0; k < kBlock; ++k) y[k] = (na * x[k] + nb * y[k]) / total;
      if (!allFinite(y, kBlock)) throw NumericFailure{};
    }
    size_[b] = total;
  }

  void finishMerge(std::size_t a, std::size_t b) {
    size_[a] = 0;
    heap_.remove(a);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(activePosition(a)));
    const std::size_t at = activePosition(b);
    const double* y = row(b);
    for (std::size_t k = 0; k < at; ++k) {
      const std::size_t i = active_[k];
      const double d = squaredDistance(row(i), y, blocks_, stride(), bound_[i]);
      if (d < bound_[i]) {
        bound_[i] = d;
        neighbour_[i] = b;
        heap_.update(i);
      }
    }
    searchNeighbour(b, at + 1);
  }

  std::size_t n_, blocks_;
  std::vector<double> centroids_;  // blocks_ × n_ × kBlock values
  std::vector<double> size_;       // 0 for a slot whose cluster has been merged away
  std::vector<double> node_;       // the dendrogram id of each slot's current cluster
  std::vector<std::size_t> neighbour_;
  std::vector<double> bound_;  // squared distances
  SlotHeap heap_;
  std::vector<std::size_t> active_;  // ascending
};

}  // namespace

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* features, size_t n, size_t dim, double* out,
                                                         size_t capacity) {
  constexpr size_t kLimit = size_t{1} << 31;
  if (features == nullptr || out == nullptr) return FASTCLUSTER_INVALID_ARGUMENT;
  if (n == 0) return FASTCLUSTER_OK;
  if (dim == 0) return FASTCLUSTER_INVALID_ARGUMENT;
  if (n >= kLimit || dim >= kLimit) return FASTCLUSTER_TOO_LARGE;
  if (capacity / 4 < n - 1) return FASTCLUSTER_OUTPUT_TOO_SMALL;
  if (n == 1) return FASTCLUSTER_OK;
  if (!fitsInMemory(n, dim)) return FASTCLUSTER_OUT_OF_MEMORY;
  // A NaN or infinite value would make distances NaN; it is found here once instead of in every sum.
  if (!allFinite(features, n * dim)) return FASTCLUSTER_NUMERIC_ERROR;
  try {
    Linkage linkage(features, n, dim);
    linkage.run(out);
    return FASTCLUSTER_OK;
  } catch (const std::bad_alloc&) {
    return FASTCLUSTER_OUT_OF_MEMORY;
  } catch (const NumericFailure&) {
    return FASTCLUSTER_NUMERIC_ERROR;
  } catch (...) {
    return FASTCLUSTER_UNKNOWN_ERROR;
  }
}
