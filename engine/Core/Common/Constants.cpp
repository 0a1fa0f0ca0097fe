/*
 * Builds the language tables and the built-in model support table, each as a function-local static
 * that is created on its first call and then shared by reference. They build on one another: the
 * code set comes from the name map, the map from the pair table, and the known model names from
 * the support table. An edit to a base table therefore reaches everything derived from it, with no
 * second place to update.
 */
#include "engine/Core/Common/Constants.h"

namespace quindle::engine {

// Names must stay unique, because they become map keys, while codes may repeat: "myanmar" and
// "burmese" both give "my". Codes are not all two letters long ("haw", "yue"), so callers must not
// assume a fixed length. The views point at string literals and stay valid for the whole run.
const std::vector<Constants::LanguagePair>& Constants::languageTable() {
  static const std::vector<LanguagePair> table{
      {"english", "en"},
      {"chinese", "zh"},
      {"german", "de"},
      {"spanish", "es"},
      {"russian", "ru"},
      {"korean", "ko"},
      {"french", "fr"},
      {"japanese", "ja"},
      {"portuguese", "pt"},
      {"turkish", "tr"},
      {"polish", "pl"},
      {"catalan", "ca"},
      {"dutch", "nl"},
      {"arabic", "ar"},
      {"swedish", "sv"},
      {"italian", "it"},
      {"indonesian", "id"},
      {"hindi", "hi"},
      {"finnish", "fi"},
      {"vietnamese", "vi"},
      {"hebrew", "he"},
      {"ukrainian", "uk"},
      {"greek", "el"},
      {"malay", "ms"},
      {"czech", "cs"},
      {"romanian", "ro"},
      {"danish", "da"},
      {"hungarian", "hu"},
      {"tamil", "ta"},
      {"norwegian", "no"},
      {"thai", "th"},
      {"urdu", "ur"},
      {"croatian", "hr"},
      {"bulgarian", "bg"},
      {"lithuanian", "lt"},
      {"latin", "la"},
      {"maori", "mi"},
      {"malayalam", "ml"},
      {"welsh", "cy"},
      {"slovak", "sk"},
      {"telugu", "te"},
      {"persian", "fa"},
      {"latvian", "lv"},
      {"bengali", "bn"},
      {"serbian", "sr"},
      {"azerbaijani", "az"},
      {"slovenian", "sl"},
      {"kannada", "kn"},
      {"estonian", "et"},
      {"macedonian", "mk"},
      {"breton", "br"},
      {"basque", "eu"},
      {"icelandic", "is"},
      {"armenian", "hy"},
      {"nepali", "ne"},
      {"mongolian", "mn"},
      {"bosnian", "bs"},
      {"kazakh", "kk"},
      {"albanian", "sq"},
      {"swahili", "sw"},
      {"galician", "gl"},
      {"marathi", "mr"},
      {"punjabi", "pa"},
      {"sinhala", "si"},
      {"khmer", "km"},
      {"shona", "sn"},
      {"yoruba", "yo"},
      {"somali", "so"},
      {"afrikaans", "af"},
      {"occitan", "oc"},
      {"georgian", "ka"},
      {"belarusian", "be"},
      {"tajik", "tg"},
      {"sindhi", "sd"},
      {"gujarati", "gu"},
      {"amharic", "am"},
      {"yiddish", "yi"},
      {"lao", "lo"},
      {"uzbek", "uz"},
      {"faroese", "fo"},
      {"haitian creole", "ht"},
      {"pashto", "ps"},
      {"turkmen", "tk"},
      {"nynorsk", "nn"},
      {"maltese", "mt"},
      {"sanskrit", "sa"},
      {"luxembourgish", "lb"},
      {"myanmar", "my"},
      {"tibetan", "bo"},
      {"tagalog", "tl"},
      {"malagasy", "mg"},
      {"assamese", "as"},
      {"tatar", "tt"},
      {"hawaiian", "haw"},
      {"lingala", "ln"},
      {"hausa", "ha"},
      {"bashkir", "ba"},
      {"javanese", "jw"},
      {"sundanese", "su"},
      {"cantonese", "yue"},
      // Further names for languages already listed.
      {"burmese", "my"},
      {"valencian", "ca"},
      {"flemish", "nl"},
      {"haitian", "ht"},
      {"letzeburgesch", "lb"},
      {"pushto", "ps"},
      {"panjabi", "pa"},
      {"moldavian", "ro"},
      {"moldovan", "ro"},
      {"sinhalese", "si"},
      {"castilian", "es"},
      {"mandarin", "zh"},
  };
  return table;
}

const std::unordered_map<std::string, std::string>& Constants::languages() {
  static const std::unordered_map<std::string, std::string> map = [] {
    std::unordered_map<std::string, std::string> m;
    m.reserve(languageTable().size());
    // emplace keeps the first entry for a name, so a repeated name further down the table would be
    // ignored without notice. The views are copied into owned strings here, and the table's order
    // is lost.
    for (const auto& [name, code] : languageTable()) m.emplace(name, code);
    return m;
  }();
  return map;
}

const std::unordered_set<std::string>& Constants::languageCodes() {
  static const std::unordered_set<std::string> codes = [] {
    std::unordered_set<std::string> s;
    s.reserve(languages().size());
    // The set folds the alternative names together: "spanish" and "castilian" leave a single "es".
    // This is how 112 names shrink to 100 codes.
    for (const auto& [name, code] : languages()) s.insert(code);
    return s;
  }();
  return codes;
}

// Each row joins a list of device identifiers to one model named on its own, a list of models and
// an empty third list. In every row the model named on its own also stands in the list, and an
// edit should keep it so. Some identifiers begin others: "iPad13,1" in the second row is also the
// start of "iPad13,16" in the fourth, so check how identifiers are matched before moving or
// shortening one.
const ModelSupportConfig& Constants::fallbackModelSupportConfig() {
  static const ModelSupportConfig config = [] {
    // The eight large variants whose names carry a size suffix. Only the third row uses this list;
    // the two rows after it spell out their large models because they mix in names without a size.
    const std::vector<std::string> row3Large{
        "openai_whisper-large-v2_949MB",           "openai_whisper-large-v2_turbo_955MB",
        "openai_whisper-large-v3_947MB",           "openai_whisper-large-v3_turbo_954MB",
        "distil-whisper_distil-large-v3_594MB",    "distil-whisper_distil-large-v3_turbo_600MB",
        "openai_whisper-large-v3-v20240930_626MB", "openai_whisper-large-v3-v20240930_turbo_632MB"};
    // The six models shared by every row but the first, which lists only the tiny and base ones.
    const std::vector<std::string> small{"openai_whisper-tiny",    "openai_whisper-tiny.en", "openai_whisper-base",
                                         "openai_whisper-base.en", "openai_whisper-small",   "openai_whisper-small.en"};
    // Takes its first list by value, so appending changes a copy and `small` can serve several
    // rows.
    auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    // The lists grow from row to row or stay level: 4 names, 6, 14 (6 small and 8 large), again
    // 14, then 22. The last row already holds every name found in the others, so a model added
    // only to an earlier row would raise the number of distinct names above 22.
    std::vector<DeviceSupport> rows{
        {{"iPhone11", "iPhone12", "Watch7", "Watch8"},
         {"openai_whisper-tiny",
          {"openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny", "openai_whisper-tiny.en"},
          {}}},
        {{"iPhone13", "iPad13,18", "iPad13,1"}, {"openai_whisper-base", small, {}}},
        {{"iPhone14", "iPhone15", "iPhone16", "iPhone17", "iPad14,1", "iPad14,2"},
         {"openai_whisper-base", concat(small, row3Large), {}}},
        {{"Mac13", "iMac21", "MacBookAir10,1", "MacBookPro17", "MacBookPro18", "Macmini9", "iPad13,16", "iPad13,4",
          "iPad13,8"},
         {"openai_whisper-large-v3-v20240930",
          concat(small, {"openai_whisper-large-v2", "openai_whisper-large-v2_949MB", "openai_whisper-large-v3",
                         "openai_whisper-large-v3_947MB", "distil-whisper_distil-large-v3",
                         "distil-whisper_distil-large-v3_594MB", "openai_whisper-large-v3-v20240930",
                         "openai_whisper-large-v3-v20240930_626MB"}),
          {}}},
        {{"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
          "iPad14,10", "iPad14,11", "iPad16"},
         {"openai_whisper-large-v3-v20240930",
          concat(small,
                 {"openai_whisper-large-v2", "openai_whisper-large-v2_949MB", "openai_whisper-large-v2_turbo",
                  "openai_whisper-large-v2_turbo_955MB", "openai_whisper-large-v3", "openai_whisper-large-v3_947MB",
                  "openai_whisper-large-v3_turbo", "openai_whisper-large-v3_turbo_954MB",
                  "distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB",
                  "distil-whisper_distil-large-v3_turbo", "distil-whisper_distil-large-v3_turbo_600MB",
                  "openai_whisper-large-v3-v20240930", "openai_whisper-large-v3-v20240930_turbo",
                  "openai_whisper-large-v3-v20240930_626MB", "openai_whisper-large-v3-v20240930_turbo_632MB"}),
          {}}},
    };
    // This table is itself the fallback, so it is built with the fallback flag off. Calling this
    // function again from within its own initialiser would re-enter an unfinished static, which
    // C++ does not allow.
    return ModelSupportConfig("sonarel-coreml-fallback", "0.2", std::move(rows), /*includeFallback=*/false);
  }();
  return config;
}

// Refers into the static config, so the reference stays valid; the first call may build the whole
// table.
const std::vector<std::string>& Constants::knownModels() { return fallbackModelSupportConfig().knownModels; }

}  // namespace quindle::engine
