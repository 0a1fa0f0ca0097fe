/*
 * Loads a checkpoint's tensors in one pass through read, which both entry points call. It
 * unpickles data.pkl, takes the 'state_dict' dictionary from the resulting nodes, and for each
 * entry fetches the storage its tensor node names, checks that the view stays inside it, and has
 * gather copy the elements out. Storages are kept by key in a map local to read, so tensors that
 * share one cause a single read of its record.
 */
#include "platform/ml/checkpoint/TorchCheckpoint.h"

#include <cstring>
#include <limits>

#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/Unpickler.h"
#include "platform/ml/checkpoint/ZipArchive.h"

namespace quindle::platform::ml::checkpoint {

namespace {

using Kind = PickleNode::Kind;

constexpr std::uint64_t kMaxPickleBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxStorageBytes = std::uint64_t{4} << 30;
// Bounds the copy separately from the storage, since a stride of 0 lets a view of a tiny storage
// have a great many elements.
constexpr std::int64_t kMaxTensorElements = std::int64_t{1} << 31;

std::string sizesText(const std::vector<std::int64_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

struct Storage {
  std::vector<std::byte> bytes;
};

// Copies a strided view into row-major order: the innermost dimension as a run where it is contiguous.
template <class T>
void gather(const std::byte* base, std::int64_t offset, const std::vector<std::int64_t>& size,
            const std::vector<std::int64_t>& stride, std::vector<T>& out) {
  const std::size_t dims = size.size();
  std::vector<std::int64_t> index(dims, 0);
  // index counts like an odometer, the last dimension fastest: size [2, 3], stride [1, 2] and
  // offset 0 take elements 0, 2, 4, 1, 3, 5. With no dimensions, the one element at offset is
  // copied. Nothing is bounds-checked here; read must have done it.
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int64_t at = offset;
    for (std::size_t d = 0; d < dims; ++d) at += index[d] * stride[d];
    std::memcpy(&out[i], base + static_cast<std::size_t>(at) * sizeof(T), sizeof(T));
    for (std::size_t d = dims; d-- > 0;) {
      if (++index[d] < size[d]) break;
      index[d] = 0;
    }
  }
}

}  // namespace

TorchCheckpoint TorchCheckpoint::open(const std::filesystem::path& path) { return read(ZipArchive::open(path)); }

TorchCheckpoint TorchCheckpoint::fromBytes(std::span<const std::byte> bytes, const std::string& source) {
  return read(ZipArchive::fromBytes(bytes, source));
}

TorchCheckpoint TorchCheckpoint::read(const ZipArchive& zip) {
  TorchCheckpoint c;
  c.source_ = zip.source();
  const std::string& src = c.source_;
  const ZipRecord* pickleRecord = nullptr;
  for (const ZipRecord& r : zip.records()) {
    if (r.name == "data.pkl" || r.name.ends_with("/data.pkl")) {
      if (pickleRecord != nullptr) throw ModelError(src + ": holds more than one data.pkl record");
      pickleRecord = &r;
    }
  }
  if (pickleRecord == nullptr) throw ModelError(src + ": no data.pkl record; not a PyTorch checkpoint");
  // "archive/data.pkl" gives the prefix "archive/", so storage 0 is sought as "archive/data/0"; a
  // bare "data.pkl" gives an empty prefix.
  const std::string prefix = pickleRecord->name.substr(0, pickleRecord->name.size() - std::strlen("data.pkl"));
  const std::vector<std::byte> pickleBytes = zip.read(*pickleRecord, kMaxPickleBytes);
  c.pickle_ = Unpickler::read(pickleBytes, src + " (" + pickleRecord->name + ")");

  const PickleData& p = c.pickle_;
  const PickleNode* stateDict = p.member(p.root(), "state_dict");
  if (stateDict == nullptr || stateDict->kind != Kind::dict)
    throw ModelError(src + ": the checkpoint has no 'state_dict' dictionary");

  std::map<std::string, Storage> storages;
  for (const auto& [name, index] : p.stringEntries(*stateDict)) {
    const PickleNode& t = p.node(index);
    if (t.kind != Kind::tensor) throw ModelError(src + ": state_dict entry '" + name + "' is no tensor");
    const PickleNode& s = p.node(t.items.at(0));
    const std::string& key = s.text;
    const std::size_t item = storageTypeSize(s.storageType);
    const std::string where = src + ": tensor '" + name + "'";

    auto found = storages.find(key);
    if (found == storages.end()) {
      const std::string recordName = prefix + "data/" + key;
      const ZipRecord* record = zip.find(recordName);
      if (record == nullptr) throw ModelError(where + ": its storage record '" + recordName + "' is missing");
      // Tested by division before the multiplication below: 4 GiB allows 2^30 float32 or 2^29
      // int64 elements.
      if (s.integer > static_cast<std::int64_t>(kMaxStorageBytes / item))
        throw ModelError(where + ": storage '" + key + "' declares " + std::to_string(s.integer) + " elements");
      const std::uint64_t declared = static_cast<std::uint64_t>(s.integer) * item;
      if (record->size < declared)
        throw ModelError(where + ": storage '" + key + "' declares " + std::to_string(s.integer) + " " +
                         storageTypeName(s.storageType) + " elements (" + std::to_string(declared) +
                         " bytes) but its record '" + recordName + "' holds " + std::to_string(record->size));
      found = storages.emplace(key, Storage{zip.read(*record, kMaxStorageBytes)}).first;
    }
    const Storage& storage = found->second;
    // Worked out for each tensor, as the cached bytes may have been loaded for a storage node with
    // the same key but another element type.
    const std::int64_t available = static_cast<std::int64_t>(storage.bytes.size() / item);

    std::int64_t count = 1, last = t.offset;
    if (t.offset < 0) throw ModelError(where + " has a negative storage offset");
    for (std::size_t d = 0; d < t.size.size(); ++d) {
      if (t.size[d] < 0 || t.stride[d] < 0)
        throw ModelError(where + " has size " + sizesText(t.size) + " and stride " + sizesText(t.stride));
      if (t.size[d] == 0) count = 0;
      // Once a size of 0 makes count 0, the first test keeps it from being a divisor. Otherwise,
      // after 65536 a size of 40000 exceeds 2147483648 / 65536 = 32768 and is refused.
      if (count != 0 && t.size[d] > kMaxTensorElements / count)
        throw ModelError(where + " has more than " + std::to_string(kMaxTensorElements) + " elements");
      count *= t.size[d];
    }
    // last becomes the highest element the view reaches, as offset and strides are not negative:
    // size [2, 3], stride [3, 1] and offset 4 give 4 + 3 + 2 = 9, so ten elements are needed. An
    // empty tensor reads nothing and skips this.
    if (count > 0) {
      for (std::size_t d = 0; d < t.size.size(); ++d) {
        if (t.stride[d] > 0 && t.size[d] - 1 > (std::numeric_limits<std::int64_t>::max() - last) / t.stride[d])
          throw ModelError(where + " has stride " + sizesText(t.stride) + " past any storage");
        last += (t.size[d] - 1) * t.stride[d];
      }
      // A record may be longer than its storage declares; the smaller count decides.
      const std::int64_t usable = std::min(available, s.integer);
      if (last >= usable)
        throw ModelError(where + " of size " + sizesText(t.size) + " at offset " + std::to_string(t.offset) +
                         " reaches element " + std::to_string(last) + " of storage '" + key + "', which holds " +
                         std::to_string(usable));
    }
    TorchTensor out;
    out.type = s.storageType;
    out.shape = t.size;
    if (s.storageType == StorageType::float32) {
      out.floats.resize(static_cast<std::size_t>(count));
      gather(storage.bytes.data(), t.offset, t.size, t.stride, out.floats);
    } else {
      out.ints.resize(static_cast<std::size_t>(count));
      gather(storage.bytes.data(), t.offset, t.size, t.stride, out.ints);
    }
    c.tensors_[name] = std::move(out);
  }
  return c;
}

}  // namespace quindle::platform::ml::checkpoint
