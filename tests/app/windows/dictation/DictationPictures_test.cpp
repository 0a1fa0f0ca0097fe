// Pictures of the main window's header and of each dictation panel, in three palettes light and dark, written to
// build/test/pictures/main-window/ for the developer to look at. Each picture is also checked for what must be in it:
// the paper colour of its palette and appearance in the corner.
#include <gtest/gtest.h>
#include <QImage>

#include "app/theme/Palette.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainWindow.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

fs::path pictureFolder() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "main-window";
  fs::create_directories(folder);
  return folder;
}

class DictationPictures : public ::testing::Test, public testing_windows::MainFixture {};

TEST_F(DictationPictures, HeaderAndEveryPanelInBothAppearancesAndTwoPalettes) {
  const Palette saved = Palette::current();
  struct Phase {
    const char* name;
    AppStatePhase phase;
  };
  const std::vector<Phase> phases = {
      {"ready", AppStatePhase::idle()},
      {"download", AppStatePhase::downloadingModel(0.42, 1'617'000'000, 0)},
      {"recording", AppStatePhase::recording()},
      {"converting", AppStatePhase::transcribing()},
      {"result", AppStatePhase::result("Das ist ein diktierter Text, der im Fenster gezeigt wird, weil das Fenster "
                                       "vorne war. Er steht auch in der Zwischenablage.")},
      {"failure", AppStatePhase::error("Das Sprachmodell konnte nicht geladen werden:\nDer Modell-Hub antwortet "
                                       "nicht (Verbindung abgelehnt).")},
  };
  // The first palette and the next two that follow the desktop into dark: a palette held in one appearance
  // ("Glas hell", "Glas dunkel") never shows the other, so a picture of it there would show a window no user
  // sees.
  std::vector<std::string> palettes = {Palette::all().at(0).id};
  for (const Palette& palette : Palette::all()) {
    if (!palette.held && palette.id != palettes.front() && palettes.size() < 3) palettes.push_back(palette.id);
  }
  ASSERT_EQ(palettes.size(), 3u);
  settings.autoPaste.set(true);
  state.modelReady.set(true);
  int written = 0;
  for (const std::string& id : palettes) {
    settings.colorTheme.set(id);
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
      if (Palette::current().appearance(look) != look) continue;
      const std::string suffix = id + (look == Appearance::dark ? "_dark" : "_light");
      for (const Phase& p : phases) {
        state.setPhase(p.phase);
        if (p.phase.kind == AppStatePhase::Kind::recording) {
          state.level.set(0.6f);
          state.elapsed.set(83.4);
        }
        MainWindow window(models, {});
        window.windowTest({});
        QMainWindow& frame = *window.window();
        setWindowAppearance(frame, look);
        QApplication::processEvents();
        MainView& view = *window.view();
        const QImage image = testing_windows::picture(view);
        const fs::path file = pictureFolder() / (std::string(p.name) + "_" + suffix + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
        ++written;
        // The bottom left corner is the area's paper colour.
        const Rgba paper = Theme::paper().resolve(Palette::current().appearance(look));
        const QColor corner = image.pixelColor(2, image.height() - 2);
        EXPECT_NEAR(corner.redF(), paper.red, 0.02) << file;
        EXPECT_NEAR(corner.blueF(), paper.blue, 0.02) << file;
        if (p.phase.kind == AppStatePhase::Kind::idle) {
          const QImage header = testing_windows::picture(view.header());
          ASSERT_TRUE(header.save(QString::fromStdString((pictureFolder() / ("header_" + suffix + ".png")).string())));
        }
        state.reset();
      }
    }
  }
  Palette::setCurrent(saved);
  EXPECT_EQ(written, 6 * static_cast<int>(phases.size()));
}

}  // namespace
}  // namespace quindle::app
