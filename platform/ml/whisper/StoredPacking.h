#pragma once
// The many-row products' prepared weights of a network, kept in a stored copy (PackedCopy.h) in its
// compiled-model folder: the first load packs or quantizes them and stores them there, later loads read
// them back, which costs one read of their bytes instead of a pass of conversion over every matrix.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/ml/ModelDescription.h"
#include "platform/ml/whisper/WhisperParameters.h"
#include "platform/ml/whisper/WhisperWeights.h"

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::whisper {

struct StoredPacking {
  std::filesystem::path file;  // the copy
  std::string key;             // what it must have been made for
};

/// The copy of the network `architecture` with parameters `p` and weights `where`, in `folder`, its
/// products int8 or bf16: nothing when the folder is unknown or the weights file cannot be examined.
[[nodiscard]] std::optional<StoredPacking> storedPacking(const std::filesystem::path& folder,
                                                         const std::string& architecture, const WhisperParameters& p,
                                                         const WeightsLocation& where, bool int8Products);

/// Gives every one of `layers` its packed product from the copy, each read on one thread of `pool`. False,
/// and every layer as it was, when there is no copy or it was made for something else, is truncated or
/// corrupt; each case but the first is logged in one line.
[[nodiscard]] bool restorePacked(const StoredPacking& stored, std::span<Linear* const> layers, bool int8Products,
                                 ThreadPool& pool);

/// Stores every layer's packed product in the copy, replacing it whole; logs one line when it cannot. Stores
/// nothing when some layer has no packed product of its own.
void storePacked(const StoredPacking& stored, std::span<Linear* const> layers, ThreadPool& pool);

}  // namespace quindle::platform::ml::whisper
