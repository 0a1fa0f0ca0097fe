// Every text of the main window's five areas (the settings area among them) is legible in each of the
// fourteen palettes, light and dark: its contrast against the pixels behind it, measured on the rendered
// window under the text's rectangle, is at least WCAG AA's 4.5:1, 3:1 for large text (24 px, or 18.7 px
// bold). Behind the text is the rectangle's most frequent colour; the text is the pixel that stands out
// most from it. Disabled controls are exempt, as WCAG exempts inactive ones. The table of the worst ratio
// per palette, appearance and area is written to build/test/pictures/contrast.md.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "app/theme/Palette.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/file/WindowText.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/main/ThemedLabel.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/hud/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testing_windows::MainFixture;

double channel(int c) {
  const double v = c / 255.0;
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c) {
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double ratio(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text inside `box` of `image`: the rectangle's most frequent colour against the pixel
// farthest from it. Zero when the rectangle holds one colour only (nothing drawn).
double textContrast(const QImage& image, const QRect& box) {
  std::map<QRgb, int> counts;
  const QRect r = box.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  }
  if (counts.size() < 2) return 0;
  const QRgb behind =
      std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  double best = 1;
  for (const auto& [colour, n] : counts) best = std::max(best, ratio(colour, behind));
  return best;
}

struct Text {
  QWidget* widget;
  QString text;
  QFont font;
};

// The text-showing widgets of `root` that are visible, enabled and at least a line tall.
std::vector<Text> textsOf(QWidget& root) {
  std::vector<Text> out;
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root) || !w->isEnabled() || w->height() < 8 || w->width() < 8) continue;
    if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && !l->text().isEmpty())
      out.push_back({w, l->text(), l->font()});
    if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && !b->text().isEmpty())
      out.push_back({w, b->text(), b->font()});
    if (auto* c = qobject_cast<QComboBox*>(w); c != nullptr && !c->currentText().isEmpty())
      out.push_back({w, c->currentText(), c->font()});
    if (auto* t = dynamic_cast<ThemedLabel*>(w); t != nullptr && !t->text().isEmpty())
      out.push_back({w, t->text(), t->textFont()});
    if (auto* t = dynamic_cast<ClampedLabel*>(w); t != nullptr && !t->text().isEmpty())
      out.push_back({w, t->text(), t->textFont()});
    if (auto* t = dynamic_cast<WindowText*>(w); t != nullptr && !t->text().isEmpty())
      out.push_back({w, t->text(), t->textFont()});
  }
  return out;
}

bool large(const QFont& f) {
  const double size = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF();
  return size >= 24 || (size >= 18.66 && f.weight() >= QFont::DemiBold);
}

class TextContrastTest : public ::testing::Test, public MainFixture {
 protected:
  MainWindow window{models, {}};
};

TEST_F(TextContrastTest, EveryTextOfEveryAreaInEveryPaletteAndAppearance) {
  history.add(History::Entry::make("Ein Diktat für den Verlauf", History::Kind::dictation, std::nullopt, std::nullopt));
  static const char* const kAreas[] = {"Diktieren", "Datei", "Seiten", "Verlauf", "Einstellungen"};
  std::ostringstream table;
  table << "| palette | appearance | " << kAreas[0];
  for (int a = 1; a < 5; ++a) table << " | " << kAreas[a];
  table << " |\n|---|---|---|---|---|---|---|\n";
  std::size_t measured = 0;
  for (const Palette& palette : Palette::all()) {
    for (const Appearance desktop : {Appearance::light, Appearance::dark}) {
      const Appearance look = palette.appearance(desktop);
      table << "| " << palette.id << " | " << (desktop == Appearance::dark ? "dark" : "light");
      settings.colorTheme.set(palette.id);
      for (int area = 0; area < 5; ++area) {
        SCOPED_TRACE(palette.id + (look == Appearance::dark ? " dark" : " light") + ", area " + kAreas[area]);
        ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(area)));
        window.show();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QWidget& shell = *window.window();
        setWindowAppearance(shell, look);
        QApplication::processEvents();
        const QImage image = testing_windows::picture(shell);
        double worst = 99;
        for (const Text& t : textsOf(shell)) {
          const QRect box(t.widget->mapTo(&shell, QPoint(0, 0)), t.widget->size());
          const double got = textContrast(image, box);
          if (got == 0) continue;
          ++measured;
          worst = std::min(worst, got);
          const double need = large(t.font) ? 3.0 : 4.5;
          EXPECT_GE(got, need) << t.widget->metaObject()->className() << " \"" << t.text.left(60).toStdString()
                               << "\" at " << box.x() << "," << box.y() << " " << box.width() << "×" << box.height();
        }
        table << " | " << std::fixed << std::setprecision(2) << worst;
      }
      table << " |\n";
    }
  }
  EXPECT_GT(measured, 1000u);
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures";
  fs::create_directories(folder);
  std::ofstream(folder / "contrast.md") << table.str();
  std::cout << table.str();
}

}  // namespace
}  // namespace quindle::app
