/*
 * Finds the factory for the architecture a model folder names and builds the model with it.
 * loadModel reads the description, looks the name up in a process-wide registry and hands the
 * description to the factory found. registerArchitecture changes that same registry, so it affects
 * later loads but not models already built.
 */
#include <filesystem>
#include <map>

#include "platform/foundation/sync/Mutex.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/diarizer/DiarizerArchitectures.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

namespace quindle::platform::ml {

namespace {

// Every architecture the runtime can run, by the id a description names.
struct Registry {
  sync::Mutex mutex;
  std::map<std::string, ArchitectureFactory, std::less<>> factories GUARDED_BY(mutex){
      {"whisper-mel", whisper::makeMelModel},
      {"whisper-encoder", whisper::makeEncoderModel},
      {"whisper-decoder", whisper::makeDecoderModel},
      {"whisper-prefill", whisper::makePrefillModel},
      {diarizer::kSegmentationArchitecture, diarizer::makeSegmentationModel},
      {diarizer::kFbankArchitecture, diarizer::makeFbankModel},
      {diarizer::kEmbeddingArchitecture, diarizer::makeEmbeddingModel},
      {diarizer::kPldaArchitecture, diarizer::makePldaModel},
  };
};

Registry& registry() {
  // Built on first use, with initialization that the language makes thread-safe, so registering
  // works even while other static objects are still being constructed.
  static Registry r;
  return r;
}

ArchitectureFactory factoryFor(const std::string& name) {
  Registry& r = registry();
  sync::MutexLock lock(r.mutex);
  const auto it = r.factories.find(name);
  // The pointer is copied out under the lock, which is released on return. A factory therefore
  // runs unlocked, and a slow load does not hold up other lookups.
  return it == r.factories.end() ? nullptr : it->second;
}

}  // namespace

void registerArchitecture(const std::string& name, ArchitectureFactory factory) {
  Registry& r = registry();
  sync::MutexLock lock(r.mutex);
  r.factories[name] = factory;
}

std::shared_ptr<Model> loadModel(const std::filesystem::path& folder, const ModelConfiguration& configuration) {
  std::error_code ec;
  // With an error code, a missing or unreachable path yields false rather than a filesystem
  // exception.
  if (!std::filesystem::is_directory(folder, ec))
    throw ModelError("compiled model " + folder.string() + " is not a folder");
  ModelDescription description = ModelDescription::readFolder(folder);
  const ArchitectureFactory make = factoryFor(description.architecture);
  if (make == nullptr)
    throw ModelError("model description " + (folder / kDescriptionFileName).string() + ": unknown architecture '" +
                     description.architecture + "'");
  try {
    // The description is moved only here, after the lookup and the error above have used its
    // architecture name.
    return make(std::move(description), configuration);
  } catch (const ModelError& e) {
    // The architecture's errors name the parameter, feature or tensor; say which model it was.
    throw ModelError("compiled model " + folder.string() + ": " + e.what());
  } catch (const std::bad_alloc&) {
    // Turns a failed allocation into ModelError, so callers handle it like other load failures.
    throw ModelError("compiled model " + folder.string() + ": not enough memory for its weights");
  }
}

}  // namespace quindle::platform::ml
