// The languages the windows' desktop tests run the application in: German, the language its texts are
// written in, and English, read from the application's own table, so that a test asks for an element by
// its German text and finds the one the user of that language sees.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"

namespace quindle::testsupport {

struct TestLanguage {
  std::string code;
  std::optional<core::TranslationTable> table;  // none for German

  // What the user of this language sees for the German `german` (itself where the table has nothing).
  [[nodiscard]] std::string t(const std::string& german) const {
    if (!table) return german;
    const std::string* found = table->find(german);
    return found != nullptr ? *found : german;
  }
  // The same, but only when this language has its own text for `german`: none where the table lacks it or
  // gives the German back, so a test that asks for the name cannot pass on a control left in German.
  [[nodiscard]] std::optional<std::string> own(const std::string& german) const {
    if (!table) return german;
    const std::string* found = table->find(german);
    if (found == nullptr || found->empty() || *found == german) return std::nullopt;
    return *found;
  }
  // The settings file `json` (an object) with the member that chooses this language added; German, the
  // language the test desktop's application starts in, adds none.
  [[nodiscard]] std::string defaults(std::string json) const {
    const auto open = json.find('{');
    if (code == "de" || open == std::string::npos) return json;
    const bool empty = json.find_first_not_of(" \n", open + 1) == json.find('}', open);
    json.insert(open + 1, R"("AppleLanguages": [")" + code + (empty ? R"("])" : R"("], )"));
    return json;
  }
};

// The table comes from the application's resources; a language other than German without one has `table`
// empty (a test asserts it has one).
inline TestLanguage testLanguage(const std::string& code) {
  TestLanguage language{code, std::nullopt};
  if (code == "de") return language;
  if (const auto resources = platform::bundle::resourcesDir()) {
    language.table = core::TranslationTable::load(*resources / "l10n" / (code + ".json"));
  }
  return language;
}

// The languages every walk runs in, as test parameters.
inline const std::vector<std::string> kTestLanguages = {"de", "en"};

}  // namespace quindle::testsupport
