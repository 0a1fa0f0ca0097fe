// Pictures of the settings to look at: the general tab in light and dark with two palettes, the language
// rows, and the about tab, written as PNG files into build/<config>/pictures/settings/. The checks only make
// sure each picture is whole and painted in the palette's paper.
#include <gtest/gtest.h>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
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

// The toolkit's window colour decides light or dark for the controls, as the desktop's scheme does.
void useAppearance(bool dark) {
  QPalette pal = QApplication::palette();
  pal.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x24) : QColor(0xF0, 0xF0, 0xF0));
  QApplication::setPalette(pal);
}

TEST(SettingsPictures, GeneralTabInTwoPalettesLightAndDark) {
  for (const char* palette : {"glasviolett", "ozean"}) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(std::string(palette) + (dark ? " dark" : " light"));
      useAppearance(dark);
      SettingsHarness h;
      h.settings->colorTheme.set(Palette::find(palette).id);
      SettingsServices services = h.services();
      SettingsView view(services, 0);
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
      const Rgba paper = Theme::paper().resolve(controlAppearance());
      EXPECT_EQ(top.pixelColor(2, 2), QColor::fromRgbF(float(paper.red), float(paper.green), float(paper.blue)));
    }
  }
  useAppearance(false);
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
