// Localisation: the interface languages, the language the interface runs in, the user's override of
// it, placeholder filling, and T(), through which every text the user sees passes.
//
// The interface language is fixed when first asked for and stays for the life of the process (a
// change of the override shows from the next start): the override stored under "AppleLanguages" in
// the settings file when it names one of the interface languages, else the first match among the
// environment's LANGUAGE (a colon-separated list), LC_ALL, LC_MESSAGES and LANG, else "en".
//
// All functions may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LS.h"
#include "core/TranslationTable.h"

namespace quindle::core {

// The text in the current interface language with its values filled in. A key that the language's
// table lacks (and every key in German) shows the German text. A text that counts things is written in
// plural message syntax, "{0, plural, one {# Seite} other {# Seiten}}", its values numbered from 0.
[[nodiscard]] std::string T(const LS& text);

namespace L10n {

struct Language {
  std::string code;
  std::string name;
  friend bool operator==(const Language&, const Language&) = default;
};

struct Locale {
  std::string identifier;
};

// Fills the placeholders of a format as Qt numbers them: "%N" (N from 1 to 99, one or two digits) takes
// value N; a placeholder without a value becomes empty, and any other "%" stays. Without values the format comes
// back untouched.
[[nodiscard]] std::string fill(std::string_view format, const std::vector<std::string>& args);

// The eight interface languages in the order the settings offer them ("en" … "zh-Hans").
[[nodiscard]] const std::vector<Language>& languages();

// The stored interface-language override, or nullopt when there is none or the stored value is not a
// non-empty list of strings.
[[nodiscard]] std::optional<std::string> appLanguage();
// Stores the override (a list holding only code) or, with nullopt, removes it. False when the
// settings file could not be saved.
bool setAppLanguage(const std::optional<std::string>& code);

// The interface language code matching a language tag of the override or the environment ("de_DE.UTF-8",
// "pt", "zh-Hans-CN", "fr-CA"), or nullopt when the interface has no such language.
[[nodiscard]] std::optional<std::string> interfaceLanguageFor(std::string_view tag);

// The environment's language preferences in order: LANGUAGE's entries, then LC_ALL, LC_MESSAGES, LANG.
[[nodiscard]] std::vector<std::string> systemLanguages();

// The interface language for an override and a list of preferences: the first that matches, else "en".
[[nodiscard]] std::string preferredLanguage(const std::optional<std::string>& override,
                                            const std::vector<std::string>& preferences);

// The language of the running interface, fixed at first use.
[[nodiscard]] const std::string& current();
[[nodiscard]] Locale locale();

// T() against a given table; nullptr stands for German (no table). A text in plural message syntax
// (platform/foundation/locale/PluralMessage.h) takes the plural forms of `language` (empty: German without
// a table, else the interface language); one the table gets wrong shows the German text.
[[nodiscard]] std::string translate(const LS& text, const TranslationTable* table, std::string_view language = {});

}  // namespace L10n
}  // namespace quindle::core
