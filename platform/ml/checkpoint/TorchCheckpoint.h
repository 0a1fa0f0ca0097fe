#pragma once
// A PyTorch checkpoint as torch.save writes it: a zip archive whose one record ending in "/data.pkl" is
// the pickle and whose "<prefix>/data/<key>" records are the storages (little-endian), whatever the
// prefix. The pickle is read by the safe unpickler; every tensor of the top-level "state_dict" is read
// out of its storage through its offset and strides into a contiguous row-major copy. A storage shorter
// than a tensor reaching into it, a record shorter than its storage, or a view outside its storage is a
// ModelError naming the file and the tensor.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/checkpoint/Pickle.h"

namespace quindle::platform::ml::checkpoint {

struct TorchTensor {
  StorageType type = StorageType::float32;
  std::vector<std::int64_t> shape;
  std::vector<float> floats;       // float32 tensors
  std::vector<std::int64_t> ints;  // int64 tensors
};

class ZipArchive;

class TorchCheckpoint {
 public:
  [[nodiscard]] static TorchCheckpoint open(const std::filesystem::path& path);
  /// From bytes the caller holds while this call runs; `source` names them in errors.
  [[nodiscard]] static TorchCheckpoint fromBytes(std::span<const std::byte> bytes, const std::string& source);

  [[nodiscard]] const PickleData& pickle() const { return pickle_; }
  [[nodiscard]] const std::map<std::string, TorchTensor>& stateDict() const { return tensors_; }
  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  static TorchCheckpoint read(const ZipArchive& zip);

  std::string source_;
  PickleData pickle_;
  std::map<std::string, TorchTensor> tensors_;
};

}  // namespace quindle::platform::ml::checkpoint
