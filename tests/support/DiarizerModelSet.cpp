#include "tests/support/DiarizerModelSet.h"

#include "models/Download/CheckpointImport.h"
#include "models/Download/ModelCache.h"
#include "models/Repo.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/SegmentationBalance.h"
#include "tests/support/TempFolder.h"

namespace quindle::testsupport {

std::filesystem::path writeTinyDiarizerSet(const std::filesystem::path& modelsDirectory, std::uint64_t seed) {
  const auto folder = modelsDirectory / models::Repo::diarizer.folderName();
  platform::ml::diarizer::generateDiarizerModels(platform::ml::diarizer::diarizerPreset("tiny"), seed, folder);
  platform::files::writeFileAtomically(folder / models::ModelCache::kRevisionMarker, models::Repo::diarizer.revision());
  return folder;
}

std::optional<std::filesystem::path> installBalancedCommunitySet(const std::filesystem::path& modelsDirectory,
                                                                 std::span<const float> samples, std::string& why,
                                                                 std::uint64_t seed) {
  const auto fixture = CommunityCheckpoint::folder(why);
  if (!fixture) return std::nullopt;
  const testing::TempFolder fetched{"community1_checkpoint"};
  const auto checkpoint = fetched.path() / "community-1";
  CommunityCheckpoint::install(*fixture, checkpoint, CommunityCheckpoint::randomPlda(seed));
  models::ModelHub::importCheckpointFolder(models::Repo::diarizer, checkpoint, modelsDirectory);
  const auto folder = modelsDirectory / models::Repo::diarizer.folderName();
  const auto segmentation = folder / "Segmentation.mlmodelc";
  shiftClassifierBiases(segmentation / "model.safetensors", conversationalShift(segmentation, samples));
  return folder;
}

}  // namespace quindle::testsupport
