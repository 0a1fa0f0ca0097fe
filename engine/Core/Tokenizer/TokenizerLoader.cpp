/*
 * Turns a model variant into a ready tokenizer. The variant gives a repository name, the hub maps
 * that name to a local folder, and the files found there are parsed and wrapped. The local copy is
 * used only when both files exist and parse; otherwise the hub downloads them and the same folder
 * is read again. Local problems are logged and absorbed, while errors after the download reach the
 * caller.
 */
#include "engine/Core/Tokenizer/TokenizerLoader.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "models/Download/HFClient.h"
#include "models/ModelRegistry.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::engine {

namespace fs = std::filesystem;

std::string tokenizerNameForVariant(ModelVariant variant) {
  switch (variant) {
    case ModelVariant::tiny:
      return "openai/whisper-tiny";
    case ModelVariant::tinyEn:
      return "openai/whisper-tiny.en";
    case ModelVariant::base:
      return "openai/whisper-base";
    case ModelVariant::baseEn:
      return "openai/whisper-base.en";
    case ModelVariant::small:
      return "openai/whisper-small";
    case ModelVariant::smallEn:
      return "openai/whisper-small.en";
    case ModelVariant::medium:
      return "openai/whisper-medium";
    case ModelVariant::mediumEn:
      return "openai/whisper-medium.en";
    case ModelVariant::large:
      return "openai/whisper-large";
    case ModelVariant::largev2:
      return "openai/whisper-large-v2";
    case ModelVariant::largev3:
      return "openai/whisper-large-v3";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "openai/whisper-base";
}

HubTokenizerSource::HubTokenizerSource(std::optional<fs::path> baseFolder, bool useBackgroundSession)
    : baseFolder_(baseFolder ? *baseFolder : platform::paths::applicationSupport() / "huggingface"),
      useBackgroundSession_(useBackgroundSession) {}

// The slash in `name` becomes a folder level: "openai/whisper-tiny" ends up in
// models/openai/whisper-tiny under the base folder.
fs::path HubTokenizerSource::localRepoFolder(const std::string& name) const {
  return baseFolder_ / "models" / fs::path(name);
}

void HubTokenizerSource::downloadTokenizer(const std::string& name) const {
  // Transfers run in the caller's thread; a background session makes no difference here.
  (void)useBackgroundSession_;
  const fs::path folder = localRepoFolder(name);
  // The files are fetched and written one by one. If the second fails, the first stays on disk,
  // and a later load still goes to the hub because it wants both.
  for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) {
    platform::http::Request request;
    request.url = models::ModelRegistry::resolveModel(name, file, "main");
    const auto reply = models::HFClient::session().fetch(request);
    // Checked before anything is written, so the body of an error reply never replaces a file
    // already on disk.
    if (reply.response.statusCode != 200) {
      throw std::runtime_error("Tokenizer file " + std::string(file) + " of " + name + " is unavailable (HTTP " +
                               std::to_string(reply.response.statusCode) + ")");
    }
    fs::create_directories(folder);
    platform::files::writeFileAtomically(folder / file, reply.body);
  }
}

std::shared_ptr<WhisperTokenizer> tokenizerFromFolder(const fs::path& folder) {
  const std::string data = platform::files::readFile(folder / "tokenizer.json");
  std::optional<std::string> config;
  if (fs::exists(folder / "tokenizer_config.json"))
    config = platform::files::readFile(folder / "tokenizer_config.json");
  std::vector<std::string_view> codes;
  for (const auto& [name, code] : Constants::languageTable()) {
    // Several language names may share one code; each code is kept once, in order of first
    // appearance.
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return std::make_shared<WhisperTokenizerWrapper>(BpeTokenizer::fromJson(data, config), codes);
}

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const TokenizerHub& hub) {
  const std::string name = tokenizerNameForVariant(variant);
  const fs::path folder = hub.localRepoFolder(name);
  std::error_code ec;
  // The error-code overload makes a failed check count as a missing file, which leads to the
  // download instead of an exception.
  if (fs::exists(folder / "tokenizer.json", ec)) {
    try {
      // Stricter than `tokenizerFromFolder`, which accepts a folder without the configuration:
      // here its absence sends the load to the hub.
      if (!fs::exists(folder / "tokenizer_config.json", ec)) {
        Logging::debug("Tokenizer configuration not found in local config");
      } else {
        auto tokenizer = tokenizerFromFolder(folder);
        Logging::debug("Loading tokenizer from local folder");
        return tokenizer;
      }
    } catch (const std::exception& e) {
      // A damaged local copy is not fatal, because the download below writes both files anew.
      Logging::debug(std::string("Error loading local tokenizer: ") + e.what());
    }
  }
  Logging::debug("Loading tokenizer from Hub");
  hub.downloadTokenizer(name);
  // Outside the try block on purpose: once the files are fresh there is no further fallback, so a
  // parse error is thrown.
  return tokenizerFromFolder(folder);
}

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, std::optional<fs::path> tokenizerFolder,
                                                bool useBackgroundSession) {
  const HubTokenizerSource hub(std::move(tokenizerFolder), useBackgroundSession);
  return loadTokenizer(variant, hub);
}

}  // namespace quindle::engine
