// Fixed values of the transcription service: the speech model variant, the application's identifier,
// the fallback language and the languages the speech model knows. Callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quindle::core::Constants {

inline constexpr std::string_view modelName = "openai_whisper-large-v3_turbo";
inline constexpr std::string_view bundleID = "com.tarnwick.dictation";
inline constexpr std::string_view language = "de";

// The 100 language codes of the speech model, in the model's order ("af" … "zh"); built once.
[[nodiscard]] const std::vector<std::string>& whisperLanguages();

}  // namespace quindle::core::Constants
