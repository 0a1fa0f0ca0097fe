#pragma once
// The objects a safe unpickler rebuilds from a PyTorch checkpoint's pickle, as plain data: every value is
// a node in one arena, and containers name their members by index, so objects shared through the memo
// stay shared and a container that holds itself is no ownership cycle. Nothing is executed: a class or
// function the pickle names is one of a fixed few, each with a known meaning here (a dictionary, a
// tensor, a storage, a version string, a record of fields).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::ml::checkpoint {

enum class StorageType { float32, int64 };

[[nodiscard]] std::size_t storageTypeSize(StorageType type);
[[nodiscard]] const char* storageTypeName(StorageType type);  // "float32", "int64"

struct PickleNode {
  enum class Kind { none, boolean, integer, real, string, bytes, list, tuple, dict, global, object, storage, tensor };
  Kind kind = Kind::none;
  bool flag = false;
  std::int64_t integer = 0;
  double real = 0;
  // string and bytes: the value; global: "module.name"; object: its class as "module.name"; storage: its key.
  std::string text;
  // list and tuple: the elements; dict: keys and values in turn; object: the constructor's arguments;
  // tensor: the storage node.
  std::vector<std::size_t> items;
  std::size_t state = kNoNode;  // object: what BUILD gave it

  // storage: element type, element count and location ("cpu", "cuda:0"); tensor: storage offset, size
  // and stride in elements.
  StorageType storageType = StorageType::float32;
  std::int64_t offset = 0;
  std::vector<std::int64_t> size, stride;

  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);
};

class PickleData {
 public:
  [[nodiscard]] const PickleNode& node(std::size_t index) const { return nodes_.at(index); }
  [[nodiscard]] const PickleNode& root() const { return nodes_.at(root_); }
  [[nodiscard]] std::size_t rootIndex() const { return root_; }
  [[nodiscard]] std::size_t size() const { return nodes_.size(); }

  /// The value under a string key of a dict node; none when the node is no dict or lacks the key.
  [[nodiscard]] const PickleNode* member(const PickleNode& dict, std::string_view key) const;
  /// The entries of a dict node with string keys, in their order; entries with other keys are skipped.
  [[nodiscard]] std::vector<std::pair<std::string, std::size_t>> stringEntries(const PickleNode& dict) const;

 private:
  friend class Unpickler;
  std::vector<PickleNode> nodes_;
  std::size_t root_ = 0;
};

}  // namespace quindle::platform::ml::checkpoint
