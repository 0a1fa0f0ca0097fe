/*
 * Names, filters and sorts language codes without keeping any state. addable() takes its names
 * from displayName(), so the order follows the very texts a list shows.
 */
#include "app/windows/settings/LanguageChoices.h"

#include <algorithm>

#include "platform/foundation/locale/LocaleCollation.h"
#include "platform/foundation/locale/LocaleNames.h"

namespace quindle::app::LanguageChoices {

std::string displayName(std::string_view code, std::string_view interfaceLanguage,
                        const std::vector<std::string>& modelLanguages) {
  if (std::find(modelLanguages.begin(), modelLanguages.end(), code) == modelLanguages.end()) return std::string(code);
  const auto name = platform::locale::languageName(code, interfaceLanguage);
  return platform::locale::capitalizeFirst(name ? *name : std::string(code));
}

std::vector<std::string> addable(const std::vector<std::string>& modelLanguages, const std::vector<std::string>& spoken,
                                 std::string_view interfaceLanguage) {
  std::vector<std::string> codes;
  for (const std::string& code : modelLanguages) {
    if (std::find(spoken.begin(), spoken.end(), code) == spoken.end()) codes.push_back(code);
  }
  // Runs parallel to codes: names[i] is the name of codes[i], which the last step relies on.
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (const std::string& code : codes) names.push_back(displayName(code, interfaceLanguage, modelLanguages));
  std::vector<std::string> sorted;
  sorted.reserve(codes.size());
  // The order comes as indices into names and is applied to codes: {"de", "en", "fr"} named in
  // English, with the order 1, 2, 0, gives {"en", "fr", "de"}.
  for (std::size_t i : platform::locale::collatedOrder(names, interfaceLanguage)) sorted.push_back(codes[i]);
  return sorted;
}

}  // namespace quindle::app::LanguageChoices
