/*
 * Reads the stored preferences into live, observable values and writes each later assignment back.
 * Construction has two stages: the public constructor's lambda gathers everything from the store
 * and the environment into an Initial, then the private constructor moves it into the Preference
 * members and installs their hooks. From then on Preference::set runs beforeNotify_, store and
 * afterSet_ in that order, so the palette is switched before observers hear and the language
 * callback comes last. Apart from the one-time palette reset, loading writes nothing: corrected
 * values reach the store only when they are assigned.
 */
#include "app/model/Settings.h"

#include <algorithm>
#include <cstring>

#include "app/base/Log.h"
#include "core/Constants.h"
#include "core/L10n.h"
#include "platform/desktop/PasteChords.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/locale/LocaleNames.h"

extern char** environ;

namespace quindle::app {

namespace json = platform::json;
using platform::defaults::SettingsStore;

namespace {

// Stored as true once the reset has run; under another name the reset would run again for every
// user.
constexpr std::string_view kPaletteResetFlag = "themeStandard434";
constexpr std::string_view kDefaultPalette = "glasviolett";

// Preference<T>::store picks the overload by T, so a new preference type needs one here. Pass a
// std::string, not a literal: a char pointer converts to bool before it converts to std::string,
// and encode("auto") would store true.
json::Value encode(bool v) { return json::Value(v); }
json::Value encode(int v) { return json::Value(v); }
json::Value encode(const std::string& v) { return json::Value(v); }
json::Value encode(HoldKey v) { return json::Value(std::string(rawValue(v))); }
json::Value encode(const std::vector<std::string>& v) { return json::Value(v); }

bool readBool(const SettingsStore& d, std::string_view key) { return d.boolValue(key).value_or(false); }

std::string readString(const SettingsStore& d, std::string_view key, std::string_view fallback) {
  return d.string(key).value_or(std::string(fallback));
}

// Anything that is not a number counts as 0. Whole numbers are clamped, so 3000000000 becomes
// 2147483647, while a fractional value outside the range becomes 0.
int readInt(const SettingsStore& d, std::string_view key) {
  const auto value = d.object(key);
  if (!value || !value->is_number()) return 0;
  if (value->is_number_integer()) {
    const auto n = value->get<long long>();
    return static_cast<int>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
  }
  const double d2 = value->get<double>();
  // Casting a double that int cannot hold is undefined, so the range is tested first; the negated
  // form also catches NaN, for which every comparison is false. 2.9 passes and is cut to 2.
  if (!(d2 > INT32_MIN && d2 < INT32_MAX)) return 0;
  return static_cast<int>(d2);
}

bool anyTarnwickVariable() {
  // getenv finds only exact names, so the prefix search walks the whole block, which ends with a
  // null pointer; environ itself can be null after clearenv().
  for (char** var = environ; var != nullptr && *var != nullptr; ++var) {
    if (std::strncmp(*var, "TARNWICK_", 9) == 0) return true;
  }
  return false;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

template <class T>
void Preference<T>::store(T value) {
  // A preference that cannot be saved still holds the value for this run; the defaults store keeps
  // it in memory and writes it with the next change that succeeds.
  (void)defaults_.set(key_, encode(value));
  value_.set(std::move(value));
}

// Members are initialised in declaration order, which starts with autoPaste and ends with the
// languages. Reading into this carrier first lets the reads and the palette reset follow an order
// of their own.
struct Settings::Initial {
  std::string mainLanguage;
  std::vector<std::string> spokenLanguages;
  int holdTipShown = 0;
  bool exportMarkdown = false, exportPDF = false, tourDone = false, saveDictationHTML = false, pressEnter = false;
  std::string targetMode;
  bool onlyClaudeCode = false;
  std::string hudLayout;
  bool hudMinimized = false;
  std::string hudAnchor;
  std::string colorTheme;
  std::string targetTitle;
  HoldKey holdKey = HoldKey::fn;
  bool autoPaste = true;
};

// The body of store exists only in this source file, so each type used in a Preference must be
// instantiated here or callers of set() will not link.
template void Preference<bool>::store(bool);
template void Preference<int>::store(int);
template void Preference<std::string>::store(std::string);
template void Preference<HoldKey>::store(HoldKey);
template void Preference<std::vector<std::string>>::store(std::vector<std::string>);

// The preferences are read in the order that matters: the languages first, then the one-time palette
// reset, which writes before the palette is read.
Settings::Settings(SettingsStore& defaults)
    : Settings(defaults, [&defaults] {
        Initial in;
        const std::vector<std::string> sys = systemLanguages();
        if (auto stored = defaults.string("mainLanguage")) {
          in.mainLanguage = *stored;
        } else {
          // The built-in language wins wherever it stands in the system's list: with "de" built
          // in, ["en", "de"] gives "de" and ["en", "fr"] gives "en". front() is valid because
          // systemLanguages() never returns an empty list.
          in.mainLanguage = contains(sys, std::string(core::Constants::language))
                                ? std::string(core::Constants::language)
                                : sys.front();
        }
        in.spokenLanguages = defaults.stringArray("spokenLanguages").value_or(sys);
        // After loading, the main language stands first and exactly once: "de" with a stored
        // ["en", "de", "fr"] becomes ["de", "en", "fr"].
        std::erase(in.spokenLanguages, in.mainLanguage);
        in.spokenLanguages.insert(in.spokenLanguages.begin(), in.mainLanguage);

        in.holdTipShown = readInt(defaults, "holdTipShown");
        in.exportMarkdown = readBool(defaults, "exportMarkdown");
        in.exportPDF = readBool(defaults, "exportPDF");
        in.tourDone = readBool(defaults, "tourDone");
        in.saveDictationHTML = readBool(defaults, "saveDictationHTML");
        in.pressEnter = readBool(defaults, "pressEnter");
        in.targetMode = readString(defaults, "targetMode", "auto");
        in.onlyClaudeCode = readBool(defaults, "onlyClaudeCode");
        // A shape the field does not have reads as the standard one; the stored value stays until changed.
        in.hudLayout = readString(defaults, "hudLayout", "wide");
        if (in.hudLayout != "wide" && in.hudLayout != "square" && in.hudLayout != "tall") in.hudLayout = "wide";
        in.hudMinimized = readBool(defaults, "hudMinimized");
        in.hudAnchor = readString(defaults, "hudAnchor", "");

        // Once per user, the palette returns to the standard one; a developer's run with any TARNWICK_
        // variable leaves the stored choice and the flag alone.
        if (!anyTarnwickVariable() && !readBool(defaults, kPaletteResetFlag)) {
          (void)defaults.set(kPaletteResetFlag, json::Value(true));
          (void)defaults.set("colorTheme", json::Value(std::string(kDefaultPalette)));
        }
        // The variable overrides the stored palette without being saved, and even an empty value
        // counts as set.
        if (const char* theme = std::getenv("TARNWICK_THEME")) {
          in.colorTheme = theme;
        } else {
          in.colorTheme = readString(defaults, "colorTheme", kDefaultPalette);
        }

        in.targetTitle = readString(defaults, "targetTitle", "");
        // A missing key reads as "", which matches no case, so it ends at fn just as an unknown
        // text does.
        in.holdKey = holdKeyFromRaw(defaults.string("holdKey").value_or("")).value_or(HoldKey::fn);
        // On unless stored otherwise, which is why readBool, with its false for a missing key,
        // does not serve here.
        in.autoPaste = defaults.boolValue("autoPaste").value_or(true);
        return in;
      }()) {}

Settings::Settings(SettingsStore& defaults, Initial in)
    : autoPaste(defaults, "autoPaste", in.autoPaste),
      pressEnter(defaults, "pressEnter", in.pressEnter),
      targetMode(defaults, "targetMode", std::move(in.targetMode)),
      targetTitle(defaults, "targetTitle", std::move(in.targetTitle)),
      hudLayout(defaults, "hudLayout", std::move(in.hudLayout)),
      hudMinimized(defaults, "hudMinimized", in.hudMinimized),
      hudAnchor(defaults, "hudAnchor", std::move(in.hudAnchor)),
      onlyClaudeCode(defaults, "onlyClaudeCode", in.onlyClaudeCode),
      colorTheme(defaults, "colorTheme", std::move(in.colorTheme)),
      holdKey(defaults, "holdKey", in.holdKey),
      saveDictationHTML(defaults, "saveDictationHTML", in.saveDictationHTML),
      exportMarkdown(defaults, "exportMarkdown", in.exportMarkdown),
      exportPDF(defaults, "exportPDF", in.exportPDF),
      tourDone(defaults, "tourDone", in.tourDone),
      holdTipShown(defaults, "holdTipShown", in.holdTipShown),
      spokenLanguages(defaults, "spokenLanguages", std::move(in.spokenLanguages)),
      mainLanguage(defaults, "mainLanguage", std::move(in.mainLanguage)),
      defaults_(defaults) {
  // The hooks run only on set(), so the loaded palette has to be made current by hand.
  Palette::setCurrent(Palette::find(colorTheme.get()));
  // The windows repaint as they hear of the new theme: the palette they paint with is already the new one.
  colorTheme.beforeNotify_ = [](const std::string& id) { Palette::setCurrent(Palette::find(id)); };
  // Runs after an equal assignment too, so onPaletteChanged is called even when observers are not.
  // The hooks capture this, which holds because a Settings can be neither copied nor moved.
  colorTheme.afterSet_ = [this] {
    const Palette& palette = Palette::find(colorTheme.get());
    Palette::setCurrent(palette);
    if (onPaletteChanged) onPaletteChanged(palette);
  };
  spokenLanguages.afterSet_ = [this] { languagesChanged(); };
  mainLanguage.afterSet_ = [this] { mainLanguageAssigned(); };
}

Settings& Settings::shared() {
  // The lambda runs only as the initialiser of the static reference, so the reset note is logged
  // once, however often shared() is called.
  static Settings& settings = []() -> Settings& {
    static Settings made(SettingsStore::standard());
    if (auto note = made.resetNote()) Log::app(*note);
    return made;
  }();
  return settings;
}

std::optional<std::string> Settings::resetNote() const {
  const auto aside = defaults_.setAside();
  if (!aside) return std::nullopt;
  const std::string name = defaults_.file().filename().string();
  // A path equal to the settings file means there is no separate copy to name, so the message
  // speaks of this run only.
  if (*aside == defaults_.file()) {
    return "settings: " + name + " could not be read; settings were reset to their defaults for this run";
  }
  return "settings: " + name + " could not be read and was kept as " + aside->filename().string() +
         "; settings were reset to their defaults";
}

// Adds a missing main language at the front: "fr" with ["de", "en"] gives ["fr", "de", "en"]. One
// already listed keeps its place until the next load, so the first spoken language is not always
// the main one.
void Settings::mainLanguageAssigned() {
  const std::string& main = mainLanguage.get();
  if (!contains(spokenLanguages.get(), main)) {
    std::vector<std::string> spoken = spokenLanguages.get();
    spoken.insert(spoken.begin(), main);
    // Stored without the list's own rule, so that the callback below runs once for both changes.
    spokenLanguages.store(std::move(spoken));
  }
  languagesChanged();
}

void Settings::languagesChanged() {
  if (onLanguagesChanged) onLanguagesChanged(spokenLanguages.get(), mainLanguage.get());
}

bool Settings::keepTarget() const { return targetMode.get() != "cursor"; }

// Passing true also replaces a chosen "local_" session with "auto", so that choice is lost.
void Settings::setKeepTarget(bool keep) { targetMode.set(keep ? "auto" : "cursor"); }

std::optional<std::string> Settings::fixedSessionID() const {
  const std::string& mode = targetMode.get();
  if (mode == "cursor") return std::nullopt;
  if (mode.starts_with("local_")) return mode;
  return std::nullopt;
}

bool Settings::pasteAllowed(const std::optional<std::string>& bundleID) const {
  if (!onlyClaudeCode.get()) return true;
  // With the restriction on, an application without an identifier is refused. The match is exact
  // and case-sensitive.
  return bundleID && claudeCodeApps().contains(*bundleID);
}

std::vector<std::string> Settings::systemLanguages() {
  const auto& known = core::Constants::whisperLanguages();
  std::vector<std::string> kept;
  for (const std::string& identifier : core::L10n::systemLanguages()) {
    auto code = platform::locale::languageCode(identifier);
    if (!code) continue;
    // Renamed before both checks, because the model's list is searched for "no" and so that "nb"
    // and "no" together leave one entry.
    if (*code == "nb") code = "no";
    if (contains(known, *code) && !contains(kept, *code)) kept.push_back(*code);
  }
  // Guarantees at least one language, which the constructor relies on when it takes the first.
  if (kept.empty()) kept.emplace_back(core::Constants::language);
  return kept;
}

const std::set<std::string, std::less<>>& Settings::claudeCodeApps() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid; names that occur twice collapse in the set.
  static const std::set<std::string, std::less<>> apps = [] {
    std::set<std::string, std::less<>> names = {
        // application ids
        "com.anthropic.claudefordesktop",
        "com.mitchellh.ghostty",
        "net.kovidgoyal.kitty",
        // window classes (WM_CLASS instance and class names) of the Claude application
        "Claude",
        "claude",
    };
    // Claude Code runs in any terminal: the window classes of all the terminals the paste knows.
    for (const auto& terminal : platform::desktop::terminalClasses()) names.emplace(terminal.windowClass);
    return names;
  }();
  return apps;
}

std::string Settings::languageName(std::string_view code) {
  // The fallback code is capitalised as well: an unknown "xx" is shown as "Xx".
  const std::string name = platform::locale::languageName(code, core::L10n::current()).value_or(std::string(code));
  return platform::locale::capitalizeFirst(name);
}

}  // namespace quindle::app
