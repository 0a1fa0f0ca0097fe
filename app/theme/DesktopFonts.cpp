#include "app/theme/DesktopFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace quindle::app {
namespace {

// What Qt's font matching (fontconfig underneath) makes of a family name or alias.
QString resolved(const QString& name) {
  QFont probe(name);
  return QFontInfo(probe).family();
}

// Qt's own name for "no desktop font": the platform has no theme that names one.
bool namesNoFont(const QFont& font) { return font.family() == QStringLiteral("Sans Serif"); }

// Finding families and faces is slow next to painting: every control asks at every paint. What was found
// is kept while the application font stays the same.
struct Found {
  QString applicationFont;
  QString families[3];
  std::map<std::pair<QString, int>, QFont::Weight> weights;
};
Found& found() {
  static Found kept;
  const QString now = QGuiApplication::font().toString();
  if (kept.applicationFont != now || kept.families[0].isEmpty()) {
    kept = Found{};
    kept.applicationFont = now;
    kept.families[static_cast<int>(FontFamily::sans)] = QFontInfo(QGuiApplication::font()).family();
    kept.families[static_cast<int>(FontFamily::serif)] = resolved(QStringLiteral("serif"));
    kept.families[static_cast<int>(FontFamily::monospaced)] =
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
  }
  return kept;
}

QFont::Weight faceWeight(const QString& family, int wanted) {
  // The weights the family's faces have (a variable family lists its named instances).
  std::vector<int> weights;
  for (const QString& style : QFontDatabase::styles(family)) {
    if (QFontDatabase::italic(family, style)) continue;
    weights.push_back(QFontDatabase::weight(family, style));
  }
  if (weights.empty()) return static_cast<QFont::Weight>(wanted);
  const auto has = [&weights](int w) { return std::find(weights.begin(), weights.end(), w) != weights.end(); };
  if (has(wanted)) return static_cast<QFont::Weight>(wanted);
  // Semibold stands out from the text around it: a family without it takes its medium, else its bold,
  // never its regular. Medium without a face of its own is regular.
  if (wanted == QFont::DemiBold) {
    if (has(QFont::Medium)) return QFont::Medium;
    if (has(QFont::Bold)) return QFont::Bold;
  }
  if (wanted == QFont::Medium && has(QFont::Normal)) return QFont::Normal;
  int best = weights.front();
  for (const int w : weights) {
    if (std::abs(w - wanted) < std::abs(best - wanted) ||
        (std::abs(w - wanted) == std::abs(best - wanted) && w > best)) {
      best = w;
    }
  }
  return static_cast<QFont::Weight>(best);
}

}  // namespace

QString desktopFamily(FontFamily family) { return found().families[static_cast<int>(family)]; }

QFont::Weight drawnWeight(const QString& family, int wanted) {
  auto& weights = found().weights;
  const auto key = std::make_pair(family, wanted);
  if (const auto it = weights.find(key); it != weights.end()) return it->second;
  return weights.emplace(key, faceWeight(family, wanted)).first->second;
}

double desktopFontScale() {
  const QFont font = QGuiApplication::font();
  if (namesNoFont(font)) return 1;
  const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
  if (points <= 0) return 1;
  return std::clamp(points / 10.0, 0.8, 1.5);
}

QFont desktopFont(double pixels, int weight, FontFamily family, bool scaled) {
  const QString name = desktopFamily(family);
  QFont f(name);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * (scaled ? desktopFontScale() : 1.0)))));
  f.setWeight(drawnWeight(name, weight));
  return f;
}

}  // namespace quindle::app
