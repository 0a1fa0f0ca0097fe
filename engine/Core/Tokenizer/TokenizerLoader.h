// Which hub tokenizer belongs to which model size, and loading it: from the local copy of the hub
// repository when its "tokenizer.json" is there, else through the hub.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/Core/Models/ModelVariant.h"
#include "engine/Core/Tokenizer/WhisperTokenizer.h"

namespace quindle::engine {

// "openai/whisper-tiny", "openai/whisper-tiny.en", … "openai/whisper-large-v3".
[[nodiscard]] std::string tokenizerNameForVariant(ModelVariant variant);

// Where tokenizer repositories live and how one is fetched.
class TokenizerHub {
 public:
  virtual ~TokenizerHub() = default;
  // The folder in which the hub keeps the repository `name` (it may not exist yet).
  [[nodiscard]] virtual std::filesystem::path localRepoFolder(const std::string& name) const = 0;
  // Fetches the tokenizer files of `name` into localRepoFolder(name). Throws on failure.
  virtual void downloadTokenizer(const std::string& name) const = 0;
};

// The public hub (or the registry's base address), keeping repositories under
// `baseFolder`/models/<owner>/<repository>. No access token is sent.
class HubTokenizerSource final : public TokenizerHub {
 public:
  // An absent base folder is <application support>/huggingface.
  explicit HubTokenizerSource(std::optional<std::filesystem::path> baseFolder, bool useBackgroundSession = false);
  [[nodiscard]] std::filesystem::path localRepoFolder(const std::string& name) const override;
  void downloadTokenizer(const std::string& name) const override;

 private:
  std::filesystem::path baseFolder_;
  bool useBackgroundSession_;
};

// Builds the tokenizer from the files of `folder`: "tokenizer.json" and, when present,
// "tokenizer_config.json". Throws TokenizerError or std::system_error.
[[nodiscard]] std::shared_ptr<WhisperTokenizer> tokenizerFromFolder(const std::filesystem::path& folder);

// Tries the local copy first (logging why it cannot be used), then the hub, whose failure is thrown.
[[nodiscard]] std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const TokenizerHub& hub);
[[nodiscard]] std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                              std::optional<std::filesystem::path> tokenizerFolder,
                                                              bool useBackgroundSession);

}  // namespace quindle::engine
