// Qt's own texts (the file dialog's buttons, columns and messages, the stock context menus) in the
// interface language, from the translations Qt ships (Debian's qt6-translations-l10n). Main thread, once,
// after the application object exists.
#pragma once

#include <string>
#include <string_view>

namespace quindle::app {

// Qt's catalogue name for an interface language: "pt-BR" → "pt_BR", "zh-Hans" → "zh_CN", "de" → "de";
// empty for English, whose texts Qt's sources hold.
[[nodiscard]] std::string qtCatalogueLanguage(std::string_view interfaceLanguage);

// Installs Qt's translations for the interface language; false (and a log line) when they are missing.
bool installQtTranslations(const std::string& interfaceLanguage);

}  // namespace quindle::app
