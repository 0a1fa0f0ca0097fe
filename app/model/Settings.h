// The user's preferences: how finished text is delivered and where, the floating field's shape and
// place, the colour palette, the hold key, the extra files written, the guided-tour state and the
// spoken languages. Each preference is read once from the settings file when the settings are made and
// written back on every assignment (also an equal one); observers hear only of real changes.
//
// Not thread-safe: made, read, assigned and observed on the main thread. `shared()` is the
// application's instance on the standard settings file; tests make their own on a defaults file of
// their own, with the environment they set.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/Observable.h"
#include "app/model/HoldKey.h"
#include "app/theme/Palette.h"
#include "platform/foundation/defaults/SettingsStore.h"

namespace quindle::app {

class Settings;

// One stored preference: its value, its user-defaults key and its observers.
template <class T>
class Preference {
 public:
  Preference(const Preference&) = delete;
  Preference& operator=(const Preference&) = delete;

  [[nodiscard]] const T& get() const { return value_.get(); }
  [[nodiscard]] std::string_view key() const { return key_; }

  // Writes the key (every time), notifies observers when the value changed, then applies the
  // preference's own rule (the language callback for languages). What observers read besides the value
  // (the current palette for the colour theme) is made to agree with it before they are told.
  void set(T value) {
    if (beforeNotify_) beforeNotify_(value);
    store(std::move(value));
    if (afterSet_) afterSet_();
  }

  Subscription observe(std::function<void(const T&)> callback) { return value_.observe(std::move(callback)); }

 private:
  friend class Settings;
  Preference(platform::defaults::SettingsStore& defaults, std::string_view key, T initial)
      : defaults_(defaults), key_(key), value_(std::move(initial)) {}

  void store(T value);

  platform::defaults::SettingsStore& defaults_;
  std::string_view key_;
  Observable<T> value_;
  std::function<void()> afterSet_;
  std::function<void(const T&)> beforeNotify_;
};

class Settings {
 public:
  using LanguagesCallback = std::function<void(const std::vector<std::string>& spoken, const std::string& main)>;

  // Reads every preference from `defaults` and the process environment (see the steps in the source).
  explicit Settings(platform::defaults::SettingsStore& defaults);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The application's settings on SettingsStore::standard(), made on first use.
  [[nodiscard]] static Settings& shared();

  Preference<bool> autoPaste;
  Preference<bool> pressEnter;
  Preference<std::string> targetMode;  // "auto", "cursor" or a chat session id beginning with "local_"
  Preference<std::string> targetTitle;
  Preference<std::string> hudLayout;  // "wide", "square", "tall"
  Preference<bool> hudMinimized;
  Preference<std::string> hudAnchor;  // "tl", "t", "tr", "l", "r", "bl", "b", "br" or "" (free)
  Preference<bool> onlyClaudeCode;
  Preference<std::string> colorTheme;
  Preference<HoldKey> holdKey;
  Preference<bool> saveDictationHTML;
  Preference<bool> exportMarkdown;
  Preference<bool> exportPDF;
  Preference<bool> tourDone;
  Preference<int> holdTipShown;
  Preference<std::vector<std::string>> spokenLanguages;
  Preference<std::string> mainLanguage;

  // Told the spoken languages and the main language whenever either is assigned. Not stored.
  LanguagesCallback onLanguagesChanged;
  // Told the palette that became current when `colorTheme` is assigned; the application sets the
  // window appearance from it (light palettes hold it light). Not stored.
  std::function<void(const Palette&)> onPaletteChanged;

  // True unless `targetMode` is "cursor"; setting it makes the mode "auto" or "cursor".
  [[nodiscard]] bool keepTarget() const;
  void setKeepTarget(bool keep);
  // The chosen chat session: `targetMode` when it begins with "local_", else nullopt.
  [[nodiscard]] std::optional<std::string> fixedSessionID() const;

  // The log line saying that the defaults file could not be read and the settings started from their
  // defaults (where the damaged file was kept); nullopt when it was read. shared() logs it once.
  [[nodiscard]] std::optional<std::string> resetNote() const;

  // Calls onLanguagesChanged, when set, with the current languages.
  void languagesChanged();

  // Whether a text may be pasted into the application with this identifier (a bundle id or a window
  // class): always while onlyClaudeCode is off, else only into the applications of claudeCodeApps().
  [[nodiscard]] bool pasteAllowed(const std::optional<std::string>& bundleID) const;

  // The environment's preferred languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as speech-model codes,
  // without repeats; "nb" becomes "no"; ["de"] when none is known to the model.
  [[nodiscard]] static std::vector<std::string> systemLanguages();
  // The applications that run Claude Code: their bundle identifiers and, on this desktop, the window
  // classes of the Claude application and of the terminal emulators.
  [[nodiscard]] static const std::set<std::string, std::less<>>& claudeCodeApps();
  // The language's name in the interface language, first letter upper-cased; the code when unknown.
  [[nodiscard]] static std::string languageName(std::string_view code);

 private:
  struct Initial;
  Settings(platform::defaults::SettingsStore& defaults, Initial initial);
  void mainLanguageAssigned();

  platform::defaults::SettingsStore& defaults_;
};

}  // namespace quindle::app
