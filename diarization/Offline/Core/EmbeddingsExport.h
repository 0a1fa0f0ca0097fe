#pragma once
// Writes every speaker embedding of a run, with its place in the recording and the cluster it was
// given, to one JSON file for inspection outside the application. Nothing reads it back.
#include <cstdint>
#include <string>
#include <vector>

#include "diarization/Offline/Core/TimedEmbedding.h"
#include "platform/foundation/json/JsonFwd.h"

namespace quindle::diarization {

// One exported embedding; the members are written in this order.
struct ExportPayload {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
  std::int64_t cluster = -1;
};

/// Compact JSON, one object per payload with the members in the record's order. Throws
/// platform::json::EncodingError for a number JSON cannot hold.
[[nodiscard]] std::string encodeExportPayloads(const std::vector<ExportPayload>& payloads);
void fromJson(const platform::json::Node& node, ExportPayload& payload);

/// Replaces the file at `path` atomically with one compact JSON array, an object per embedding in list
/// order; assignments[i] is embedding i's cluster (−1 where the list is shorter; extra labels are
/// ignored). The folder is not created. Throws platform::json::EncodingError for a value JSON cannot
/// hold (nothing is written) and platform::files::FileError when the file cannot be written. Logs
/// "Exported N embeddings to PATH" in the category "OfflineDiarizer".
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path);

}  // namespace quindle::diarization
