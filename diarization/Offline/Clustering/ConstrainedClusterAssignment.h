#pragma once
// Assigns the embeddings of each chunk to distinct clusters (Hungarian method per chunk), so two
// local speakers of one chunk never end up as the same speaker. Stateless; safe from any thread.
#include <cstdint>
#include <vector>

namespace quindle::diarization {

class ConstrainedClusterAssignment {
 public:
  // One row of cluster scores and one chunk index per embedding; gives one cluster per embedding,
  // -2 for an embedding left without one (a chunk with more embeddings than clusters). When the two
  // lists differ in length, the embeddings beyond the shorter one stay -2.
  [[nodiscard]] static std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                                        const std::vector<std::int64_t>& chunkIndices);
};

}  // namespace quindle::diarization
