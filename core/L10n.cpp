/*
 * Shows interface texts in the user's language, with the German text itself as the lookup key and
 * as the fallback. The language comes from the stored override, then the environment's locale
 * variables, then English, and is fixed at first use together with its table. `T` looks a text up
 * in that table and `translate` then either formats it as a plural message or fills its numbered
 * placeholders. A missing folder, table or entry therefore still yields readable German instead of
 * an error.
 */
#include "core/L10n.h"

#include "platform/foundation/json/Json.h"
#include "platform/foundation/text/Unicode.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "core/CoreLog.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/locale/PluralMessage.h"

namespace quindle::core {
namespace L10n {
namespace {

// Holds a list of tags, not a single string; only its first entry is read.
constexpr std::string_view kOverrideKey = "AppleLanguages";

// The format cut into user-perceived characters (extended grapheme clusters), so that a "%" or a digit
// carrying a combining mark is not taken for a placeholder. A byte that is not UTF-8 stands alone.
std::vector<std::string_view> graphemes(std::string_view text) { return platform::unicode::graphemes(text); }

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The cast matters: `std::tolower` is undefined for negative values, which bytes above 127 can
  // be where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "de_DE.UTF-8@euro" → subtags {"de", "de"}: the codeset and modifier are dropped, "_" is a separator.
std::vector<std::string> subtags(std::string_view tag) {
  if (auto cut = tag.find_first_of(".@"); cut != std::string_view::npos) tag = tag.substr(0, cut);
  std::vector<std::string> parts;
  std::string part;
  for (char c : tag) {
    if (c == '-' || c == '_') {
      parts.push_back(lowercase(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  // Pushed even when empty, so the result has at least one element and `interfaceLanguageFor` may
  // call front() on it.
  parts.push_back(lowercase(part));
  return parts;
}

struct LoadedTable {
  std::unique_ptr<TranslationTable> table;  // nullptr: German, or no usable table
};

// Loading happens once per process, so a failure is logged once and German stays in use until the
// next start. German needs no table because the keys are already German.
const LoadedTable& currentTable() {
  static const LoadedTable loaded = [] {
    LoadedTable result;
    const std::string& language = current();
    if (language == "de") return result;
    auto resources = platform::bundle::resourcesDir();
    if (!resources) {
      CoreLog::write("l10n: no resources folder; showing German texts");
      return result;
    }
    const auto file = *resources / "l10n" / (language + ".json");
    try {
      result.table = std::make_unique<TranslationTable>(TranslationTable::load(file));
    } catch (const std::exception& e) {
      CoreLog::write("l10n: translation table for " + language + " unusable, showing German texts: " + e.what());
    }
    return result;
  }();
  return loaded;
}

}  // namespace

// Replaces %1 to %99 by position, so a translation may reorder them: "%2 von %1" with "8" and "3"
// gives "3 von 8". Inserted arguments are not scanned again, so a "%1" inside one stays as text.
std::string fill(std::string_view format, const std::vector<std::string>& args) {
  if (args.empty()) return std::string(format);
  if (format.empty()) return {};
  const auto chars = graphemes(format);
  // An ASCII digit standing alone (a digit carrying a combining mark is text), or -1.
  const auto digitAt = [&chars](std::size_t i) {
    if (i >= chars.size() || chars[i].size() != 1 || chars[i][0] < '0' || chars[i][0] > '9') return -1;
    return chars[i][0] - '0';
  };
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const int first = chars[i] == "%" ? digitAt(i + 1) : -1;
    // Covers ordinary text, a "%" with no digit after it, and "%0", since numbering starts at 1;
    // all are copied as they stand.
    if (first < 1) {
      out.append(chars[i]);
      continue;
    }
    auto n = static_cast<std::size_t>(first);
    i += 1;
    // A second digit always belongs to the number: "%12" means argument 12, not argument 1
    // followed by "2".
    if (const int second = digitAt(i + 1); second >= 0) {
      n = n * 10 + static_cast<std::size_t>(second);
      i += 1;
    }
    // A placeholder without a matching argument vanishes from the output.
    if (n <= args.size()) out.append(args[n - 1]);
  }
  return out;
}

// Each code other than "de" also names a table file, l10n/<code>.json. A code with a region or
// script needs its own branch in `interfaceLanguageFor`, because the loop there compares with the
// bare, lower-cased primary subtag.
const std::vector<Language>& languages() {
  static const std::vector<Language> list = {
      {"en", "English"}, {"de", "Deutsch"},       {"fr", "Français"},
      {"es", "Español"}, {"it", "Italiano"},      {"pt-BR", "Português (Brasil)"},
      {"ja", "日本語"},  {"zh-Hans", "简体中文"},
  };
  return list;
}

std::optional<std::string> appLanguage() {
  auto stored = platform::defaults::SettingsStore::standard().stringArray(kOverrideKey);
  if (!stored || stored->empty()) return std::nullopt;
  return stored->front();
}

// Without a code the key is removed, so the system languages decide again. The change shows at the
// next start if `current` has already been called.
bool setAppLanguage(const std::optional<std::string>& code) {
  auto& defaults = platform::defaults::SettingsStore::standard();
  if (!code) return defaults.remove(kOverrideKey);
  return defaults.set(kOverrideKey, platform::json::Value::array({*code}));
}

// Maps a locale tag to a supported code: "de_AT.UTF-8" gives "de", "pt_PT" gives "pt-BR", while
// "zh_TW" and "C" give none, which lets the caller try its next preference.
std::optional<std::string> interfaceLanguageFor(std::string_view tag) {
  const auto parts = subtags(tag);
  const std::string& primary = parts.front();
  if (primary == "zh") {
    // Traditional Chinese readers are not served by the simplified table.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "hant" || parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo") return std::nullopt;
    }
    return "zh-Hans";
  }
  if (primary == "pt") return "pt-BR";
  for (const auto& language : languages()) {
    if (language.code == primary) return language.code;
  }
  return std::nullopt;
}

// Most preferred first: the colon-separated entries of LANGUAGE, then the three locale variables.
// Empty values are skipped; duplicates stay, which is harmless because the first match wins.
std::vector<std::string> systemLanguages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view value) {
    if (!value.empty()) out.emplace_back(value);
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name)) add(value);
  }
  return out;
}

// An override that no supported language matches is passed over rather than forced: with "nl"
// stored and "fr_FR" preferred, the result is "fr".
std::string preferredLanguage(const std::optional<std::string>& override, const std::vector<std::string>& preferences) {
  if (override) {
    if (auto match = interfaceLanguageFor(*override)) return *match;
  }
  for (const auto& tag : preferences) {
    if (auto match = interfaceLanguageFor(tag)) return *match;
  }
  return "en";
}

// Later changes to the override or the environment do not reach this value, so it stays in step
// with the table loaded for it.
const std::string& current() {
  static const std::string language = preferredLanguage(appLanguage(), systemLanguages());
  return language;
}

Locale locale() { return Locale{current()}; }

std::string translate(const LS& text, const TranslationTable* table, std::string_view language) {
  const std::string* found = table != nullptr ? table->find(text.key) : nullptr;
  const std::string& format = found != nullptr ? *found : text.key;
  if (!platform::locale::isPluralMessage(format)) return fill(format, text.args);
  // An empty `language` means the caller left it open: the current one when there is a table,
  // German otherwise.
  if (language.empty()) language = table != nullptr ? std::string_view(current()) : std::string_view("de");
  std::string error;
  // Plural rules must fit the text actually shown, so an untranslated key is formatted as German
  // whatever `language` says.
  if (auto shown = platform::locale::formatPlural(format, found != nullptr ? language : "de", text.args, &error)) {
    return *shown;
  }
  CoreLog::write("l10n: text \"" + format + "\" " + error + "; showing the German text");
  // Only a failed translation earns a second try with the German key; if the key itself failed,
  // formatting it again would fail the same way. Plain placeholder filling is the last resort.
  if (found != nullptr) {
    if (auto german = platform::locale::formatPlural(text.key, "de", text.args)) return *german;
  }
  return fill(text.key, text.args);
}

}  // namespace L10n

// The table pointer is null for German or after a failed load, and `translate` then uses the key
// itself.
std::string T(const LS& text) { return L10n::translate(text, L10n::currentTable().table.get()); }

}  // namespace quindle::core
