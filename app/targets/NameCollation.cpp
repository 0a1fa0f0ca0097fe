#include "app/targets/NameCollation.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include "core/L10n.h"

namespace quindle::app {

int compareNames(const std::string& a, const std::string& b) {
  // Made once: a collator is costly to build and the interface language does not change while running.
  static const QCollator collator = [] {
    QCollator c(QLocale(QString::fromStdString(core::L10n::current())));
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setNumericMode(true);
    return c;
  }();
  return collator.compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                          QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
}

}  // namespace quindle::app
