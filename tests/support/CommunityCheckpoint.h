#pragma once
// The community-1 diarization checkpoint fixture named by QUINDLE_TEST_DIARIZER (the public checkpoint's
// layout and formats with random weights, and reference outputs of an independent implementation). Its
// PLDA archives are written here from chosen arrays, so a test also knows the values they hold.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quindle::testsupport {

struct PldaArrays {
  std::vector<double> mean1, mean2, lda, mu, tr, psi;  // row-major, shapes as in the checkpoint
  int dim = 256, ldaDim = 128;
};

class CommunityCheckpoint {
 public:
  /// The fixture folder, or nullopt with `why` filled.
  [[nodiscard]] static std::optional<std::filesystem::path> folder(std::string& why);

  /// Copies the fixture's config.yaml and checkpoints into `destination` (its own folder layout) and
  /// writes plda/plda.npz and plda/xvec_transform.npz of `plda`.
  static void install(const std::filesystem::path& fixture, const std::filesystem::path& destination,
                      const PldaArrays& plda);

  /// Deterministic arrays of the real shapes and dtypes: `tr` invertible, `psi` positive and falling.
  [[nodiscard]] static PldaArrays randomPlda(std::uint64_t seed);
  [[nodiscard]] static std::string pldaNpz(const PldaArrays& a);
  [[nodiscard]] static std::string xvecNpz(const PldaArrays& a);
};

}  // namespace quindle::testsupport
