#pragma once
// Refines the agglomerative labels with variational Bayes over the PLDA-projected embeddings
// (the VBx updates without speaker transitions: frames are independent), and re-clusters with
// k-means when the speaker count it finds lies outside the caller's bounds.
//
// Reads from the configuration: vbx.maxIterations, vbx.convergenceTolerance,
// clustering.warmStartFa and clustering.warmStartFb. `psi` is the PLDA transform's per-dimension
// weight vector. Never throws; synchronous on the caller's thread; nothing persists between calls.
#include <cstdint>
#include <optional>
#include <vector>

#include "diarization/Core/Signposter.h"
#include "diarization/Offline/Clustering/SpeakerCountConstraints.h"
#include "diarization/Offline/Core/OfflineDiarizerConfig.h"
#include "diarization/Offline/Core/VBxOutput.h"
#include "models/AppLogger.h"

namespace quindle::diarization {

class VBxClustering {
 public:
  VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi)
      : config(std::move(config)), psi(std::move(psi)), logger("OfflineVBx") {}

  // One row of rho features per training embedding and its agglomerative label. Rows of unequal
  // length are read up to the shortest one.
  [[nodiscard]] VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                                 const std::vector<std::int64_t>& initialClusters) const;

  // Replaces the labels by k-means with the nearest allowed count when the count found lies
  // outside the bounds; otherwise, or without constraints, returns the output unchanged.
  [[nodiscard]] static VBxOutput applyConstraints(const VBxOutput& output,
                                                  const std::vector<std::vector<double>>& trainingEmbeddings,
                                                  const std::optional<SpeakerCountConstraints>& constraints);

  struct Iterations {
    std::vector<double> gamma;  // T × S, row-major
    std::vector<double> pi;     // S
    std::vector<double> elbos;  // one per iteration run
  };

  // The numerical core. Throws ASRError::processingFailed before touching anything when T, S or D
  // (or S × D) does not fit a signed 32-bit count, or when a buffer does not have the size its
  // counts give. initSmoothing < 0 leaves the warm start unsmoothed.
  [[nodiscard]] static Iterations runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                         std::int64_t dimension, const std::vector<double>& phi,
                                         const std::vector<double>& initialGamma, std::int64_t speakerCount,
                                         std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                         double initSmoothing);

  OfflineDiarizerConfig config;
  std::vector<double> psi;
  models::AppLogger logger;
  Signposter signposter;

 private:
  [[nodiscard]] static std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& flat,
                                                                     std::int64_t frameCount,
                                                                     std::int64_t speakerCount);
};

}  // namespace quindle::diarization
