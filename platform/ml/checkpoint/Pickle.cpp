/*
 * Describes storage element types and searches dict nodes, whose items hold the indices of keys
 * and values in turn, so both loops step by two and look the key up in the arena first.
 */
#include "platform/ml/checkpoint/Pickle.h"

namespace quindle::platform::ml::checkpoint {

std::size_t storageTypeSize(StorageType type) { return type == StorageType::float32 ? 4 : 8; }

const char* storageTypeName(StorageType type) { return type == StorageType::float32 ? "float32" : "int64"; }

const PickleNode* PickleData::member(const PickleNode& dict, std::string_view key) const {
  if (dict.kind != PickleNode::Kind::dict) return nullptr;
  // The last entry wins, as it does in Python.
  const PickleNode* found = nullptr;
  for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2) {
    const PickleNode& k = nodes_[dict.items[i]];
    if (k.kind == PickleNode::Kind::string && k.text == key) found = &nodes_[dict.items[i + 1]];
  }
  return found;
}

// Repeated keys are all returned, in order, so a caller storing them by name ends with the last
// one, as member does.
std::vector<std::pair<std::string, std::size_t>> PickleData::stringEntries(const PickleNode& dict) const {
  std::vector<std::pair<std::string, std::size_t>> out;
  if (dict.kind != PickleNode::Kind::dict) return out;
  for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2) {
    const PickleNode& k = nodes_[dict.items[i]];
    if (k.kind == PickleNode::Kind::string) out.emplace_back(k.text, dict.items[i + 1]);
  }
  return out;
}

}  // namespace quindle::platform::ml::checkpoint
