#pragma once
// Projects 256-value speaker embeddings into the 128-value PLDA space ("rho") in which the VBx
// refinement works, through the "PldaRho" model in batches of at most 32, and carries the model set's
// PLDA "psi" vector. A value: copies share the model and the buffer pool. `transform` runs its batches
// one after another on the calling thread.
#include <memory>
#include <stop_token>
#include <vector>

#include "models/ANEMemoryOptimizer.h"
#include "models/AppLogger.h"
#include "platform/ml/Model.h"

namespace quindle::diarization {

class PLDATransform {
 public:
  PLDATransform(std::shared_ptr<const platform::ml::Model> pldaRhoModel, std::vector<double> psi);

  /// One row of 128 values per embedding, in order. Every embedding must hold 256 values
  /// (OfflineDiarizationError::invalidConfiguration otherwise, before anything runs). A warm-up
  /// prediction runs first on every non-empty call; its failure is only logged. The stop token is
  /// checked before each batch (CancellationError). Prediction and allocation errors pass unchanged.
  [[nodiscard]] std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                                           std::stop_token stop = {}) const;
  /// The 128 values of one embedding.
  [[nodiscard]] std::vector<double> transform(const std::vector<float>& embedding) const;
  /// Cosine similarity of two rho vectors; 0 unless the first has 128 values and the second as many.
  [[nodiscard]] double score(const std::vector<double>& a, const std::vector<double>& b) const;
  [[nodiscard]] const std::vector<double>& phiParameters() const { return psi; }

  std::shared_ptr<const platform::ml::Model> pldaRhoModel;
  std::vector<double> psi;
  std::shared_ptr<models::ANEMemoryOptimizer> memoryOptimizer;
  models::AppLogger logger{"OfflinePLDA"};
  std::int64_t embeddingDimension = 256;
  std::int64_t rhoDimension = 128;
  std::int64_t maxBatchSize = 32;

 private:
  void performWarmup() const;
  [[nodiscard]] std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                                std::size_t first, std::size_t count) const;
};

}  // namespace quindle::diarization
