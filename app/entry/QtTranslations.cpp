/*
 * Turns the interface language into the suffix of a Qt catalogue name and hands the loaded
 * catalogue to the application object. An empty suffix means there is nothing to load and counts
 * as success.
 */
#include "app/entry/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/base/Log.h"

namespace quindle::app {

std::string qtCatalogueLanguage(std::string_view interfaceLanguage) {
  if (interfaceLanguage == "en" || interfaceLanguage.empty()) return {};
  if (interfaceLanguage == "zh-Hans") return "zh_CN";
  std::string out(interfaceLanguage);
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

bool installQtTranslations(const std::string& interfaceLanguage) {
  const std::string language = qtCatalogueLanguage(interfaceLanguage);
  if (language.empty()) return true;
  // Owned by the application object, which outlives every window.
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QString::fromStdString("qtbase_" + language), folder)) {
    Log::app("qt translations: none for " + language + " in " + folder.toStdString() + "; Qt's dialogs stay English");
    // The application object would otherwise keep this empty translator until it is destroyed
    // itself.
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace quindle::app
