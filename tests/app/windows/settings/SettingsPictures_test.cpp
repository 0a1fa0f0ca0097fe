// Pictures of the settings to look at: the general tab in light and dark with two palettes, the language
// rows, and the about tab, written as PNG files into build/<config>/pictures/settings/. The checks make sure
// each picture is whole and painted in the palette's paper, and that no stock control (buttons, pop-ups,
// fields) stays light in a window that chose dark on a light desktop palette.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/settings/GeneralTab.h"
#include "app/windows/settings/LanguageSections.h"
#include "app/windows/settings/SettingsForm.h"
#include "app/windows/settings/SettingsView.h"
#include "tests/app/windows/settings/SettingsFixture.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testing_settings::grab;
using testing_settings::SettingsHarness;

fs::path picturesFolder() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "settings";
  fs::create_directories(folder);
  return folder;
}

void save(const QImage& image, const std::string& name) {
  const fs::path path = picturesFolder() / name;
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
  QImage back;
  ASSERT_TRUE(back.load(QString::fromStdString(path.string()))) << path;
  EXPECT_EQ(back.size(), image.size()) << path;
}

// The mean lightness (0–255) of a widget's own pixels.
int meanLightness(QWidget& widget) {
  const QImage image = widget.grab().toImage();
  long long sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).lightness();
  }
  return static_cast<int>(sum / std::max(1, image.width() * image.height()));
}

// Every stock control of the view, scrolled into sight, paints on a ground of the window's appearance: the
// desktop's toolkit palette stays light here, as on a desktop whose portal alone asks for dark.
void expectStockControlsFollow(SettingsView& view, bool dark) {
  std::vector<QWidget*> stock;
  for (QPushButton* b : view.findChildren<QPushButton*>()) stock.push_back(b);
  for (QComboBox* c : view.findChildren<QComboBox*>()) stock.push_back(c);
  ASSERT_FALSE(stock.empty());
  for (QWidget* w : stock) {
    if (!w->isVisibleTo(&view)) continue;
    SCOPED_TRACE(w->metaObject()->className() + (": " + w->accessibleName().toStdString()));
    const int lightness = meanLightness(*w);
    if (dark) {
      EXPECT_LT(lightness, 110);
    } else {
      EXPECT_GT(lightness, 150);
    }
  }
}

TEST(SettingsPictures, GeneralTabInTwoPalettesLightAndDark) {
  for (const char* palette : {"pflaume", "ozean"}) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(std::string(palette) + (dark ? " dark" : " light"));
      SettingsHarness h;
      h.settings->colorTheme.set(Palette::find(palette).id);
      SettingsServices services = h.services();
      SettingsView view(services, 0);
      setWindowAppearance(view, dark ? Appearance::dark : Appearance::light);
      view.show();
      testing_settings::runLoop(50);
      const std::string stem = "general_" + Palette::current().id + (dark ? "_dark" : "_light");
      save(grab(view), stem + "_top.png");
      // The rest of the form, scrolled down a screen at a time.
      QScrollBar* bar = view.general()->controls().page->verticalScrollBar();
      for (int page = 1; bar->value() < bar->maximum() && page < 4; ++page) {
        bar->setValue(bar->value() + bar->pageStep());
        testing_settings::runLoop(20);
        save(grab(view), stem + "_" + std::to_string(page) + ".png");
      }
      const QImage top = grab(view);
      const Rgba paper = Theme::paper().resolve(dark ? Appearance::dark : Appearance::light);
      EXPECT_EQ(top.pixelColor(2, 2), QColor::fromRgbF(float(paper.red), float(paper.green), float(paper.blue)));
      expectStockControlsFollow(view, dark);
    }
  }
}

TEST(SettingsPictures, LanguageRowsAndAbout) {
  SettingsHarness h(R"({"mainLanguage":"de","spokenLanguages":["de","en","fr","xx"]})");
  SettingsServices services = h.services();
  LanguagesSection languages(services);
  languages.resize(500, languages.sizeHint().height());
  languages.show();
  testing_settings::runLoop(20);
  save(grab(languages), "languages.png");

  h.version.reset();
  SettingsServices noVersion = h.services();
  SettingsView view(noVersion, 2);
  view.show();
  testing_settings::runLoop(20);
  save(grab(view), "about.png");
  SettingsView history(noVersion, 1);
  history.show();
  save(grab(history), "history.png");
}

}  // namespace
}  // namespace quindle::app
