#pragma once
// Turns the public community-1 diarization checkpoint (the folder as the hub holds it: "config.yaml",
// "segmentation/pytorch_model.bin", "embedding/pytorch_model.bin", "plda/plda.npz",
// "plda/xvec_transform.npz") into the diarizer's model folder: "Segmentation.mlmodelc", "FBank.mlmodelc",
// "Embedding.mlmodelc", "PldaRho.mlmodelc" (each a description and, but for the filter bank, its own
// "model.safetensors") and "plda-parameters.json".
//
// Sizes come from the checkpoints (their tensors' shapes, the segmentation's hyper-parameters and the task
// it was trained for, the embedding's front-end settings or the class defaults it was converted with) and
// from config.yaml (the sub-folders it names, the batch sizes); the clustering settings must be there.
// The PLDA's transform is the generalised eigenvector basis of the between- and within-class
// covariances, in float64; psi its eigenvalues, falling.
//
// Everything is read and checked first, written into a folder beside the destination, loaded once from
// there, and only then put in the destination's place: a failure leaves the destination as it was.
// Throws ModelError naming the file and the item at fault.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quindle::platform::ml::diarizer {

struct CommunityImport {
  int segmentationFrames = 0;
  int embeddingDim = 0;
  int ldaDim = 0;
  double clusteringThreshold = 0, Fa = 0, Fb = 0;
};

/// `extraFiles` (name, content) are written into the folder before it takes the destination's place (a
/// revision marker, say).
CommunityImport importCommunityCheckpoint(const std::filesystem::path& source, const std::filesystem::path& destination,
                                          const std::vector<std::pair<std::string, std::string>>& extraFiles = {});

/// The PLDA arrays as the diarizer runs them: rows of `tr` ([dim, dim], row-major) ordered by falling
/// `psi`, which is returned sorted. The generalised problem B v = λ W v with W = (trᵀ tr)⁻¹ and
/// B = (trᵀ diag(1/psi) tr)⁻¹ has exactly these eigenvectors (vᵀ W v = 1) and eigenvalues. Throws
/// ModelError when psi is not positive or tr is singular.
void derivePlda(std::vector<double>& tr, std::vector<double>& psi, const std::string& source);

}  // namespace quindle::platform::ml::diarizer
