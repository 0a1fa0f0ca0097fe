#include "tests/support/DiarizerModelSet.h"

#include "models/Download/ModelCache.h"
#include "models/Repo.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"

namespace quindle::testsupport {

std::filesystem::path writeTinyDiarizerSet(const std::filesystem::path& modelsDirectory, std::uint64_t seed) {
  const auto folder = modelsDirectory / models::Repo::diarizer.folderName();
  platform::ml::diarizer::generateDiarizerModels(platform::ml::diarizer::diarizerPreset("tiny"), seed, folder);
  platform::files::writeFileAtomically(folder / models::ModelCache::kRevisionMarker, models::Repo::diarizer.revision());
  return folder;
}

}  // namespace quindle::testsupport
