// The engine's fixed values: token context, default language, default audio read size, the language
// table of the Whisper models, the characters that frame special-token texts, and the built-in model
// support table with its known model names. The stored tables are built once on first use (thread-safe)
// and shared read-only.
#pragma once

#include "engine/Core/Hub/ModelSupport.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quindle::engine {

struct Constants {
  // Trimmed from both ends of a special-token text to get its inner name: "<|en|>" gives "en".
  static constexpr std::string_view specialTokenCharacters = "<|>";
  static constexpr std::int64_t maxTokenContext = 224;
  static constexpr std::string_view defaultLanguageCode = "en";
  // 30 s at 44.1 kHz: frames read per read by the audio-file loader when its caller gives no size.
  static constexpr std::uint32_t defaultAudioReadFrameSize = 1323000;

  using LanguagePair = std::pair<std::string_view, std::string_view>;
  // The 112 (name, code) pairs in declaration order: Whisper's 100 languages, then 12 further names.
  [[nodiscard]] static const std::vector<LanguagePair>& languageTable();
  // Language name -> code.
  [[nodiscard]] static const std::unordered_map<std::string, std::string>& languages();
  // The 100 distinct codes.
  [[nodiscard]] static const std::unordered_set<std::string>& languageCodes();

  [[nodiscard]] static const ModelSupportConfig& fallbackModelSupportConfig();
  // The 22 model names of the built-in table, in first-seen order.
  [[nodiscard]] static const std::vector<std::string>& knownModels();
};

}  // namespace quindle::engine
