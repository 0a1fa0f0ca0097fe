// The symbols the windows name are all drawn: every area of the main window (the history's rows of each
// kind, each file panel, each dictation panel) and every settings tab is painted in both appearances, and
// no name may have fallen back to the missing-symbol dot. Also writes one picture of every glyph, to
// build/test/pictures/symbols.png, and checks that no glyph is blank or the dot itself. The areas' buttons
// carry their symbols, and the header, the drop zone and the about tab show one application icon, in the
// colour theme's accent.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/delivery/PasteAccess.h"
#include "app/model/History.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AppIcon.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/settings/SettingsServices.h"
#include "app/windows/settings/SettingsView.h"
#include "core/Constants.h"
#include "core/L10n.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using Stage = FileJobModel::Stage;

class NoPaste final : public PasteAccess {
 public:
  [[nodiscard]] bool canPaste() override { return false; }
  [[nodiscard]] std::vector<std::string> keyboardSettingsCommand() override { return {"true"}; }
};

class WindowSymbols : public ::testing::Test, public testing_windows::MainFixture {
 protected:
  NoPaste access;
  SettingsServices services{
      .settings = settings,
      .notifications = bus,
      .pasteAccess = access,
      .log = {},
      .version = std::nullopt,
      .openHistory = [] {},
      .appLanguage = [] { return std::optional<std::string>(); },
      .setAppLanguage = [](const std::optional<std::string>&) {},
      .launch = [](const std::string&, const std::vector<std::string>&) { return true; },
      .executable = "/bin/true",
      .quit = [] {},
      .fnHasSystemAction = [] { return false; },
      .modelLanguages = [] { return core::Constants::whisperLanguages(); },
  };
};

// Paints the widget and everything in it, scrolled or not.
void paintAll(QWidget& widget) { (void)testing_windows::picture(widget); }

TEST_F(WindowSymbols, NoSymbolAWindowNamesFallsBackToTheDot) {
  models.settingsServices = &services;
  settings.colorTheme.set("ozean");
  settings.autoPaste.set(true);
  for (const auto& [text, kind, status] :
       std::vector<std::tuple<std::string, History::Kind, std::optional<std::string>>>{
           {"Ein Diktat, lang genug, dass man es ganz lesen muss. " + std::string(600, 'x'), History::Kind::dictation,
            "eingefügt"},
           {"Eine Datei", History::Kind::file, std::nullopt},
           {"", History::Kind::dictation, "verworfen, nicht eingefügt"}}) {
    History::Entry e = History::Entry::make(text, kind, std::nullopt, std::nullopt);
    e.status = status;
    history.add(e);
  }
  MainWindow window(models, {});
  window.show();
  const std::vector<std::pair<std::string, std::function<void()>>> scenes = {
      {"dictation ready", [&] { state.setPhase(AppStatePhase::idle()); }},
      {"dictation download", [&] { state.setPhase(AppStatePhase::downloadingModel(0.5)); }},
      {"dictation recording", [&] { state.setPhase(AppStatePhase::recording()); }},
      {"dictation converting", [&] { state.setPhase(AppStatePhase::transcribing()); }},
      {"dictation result", [&] { state.setPhase(AppStatePhase::result("Text")); }},
      {"dictation failure", [&] { state.setPhase(AppStatePhase::error("Fehler")); }},
      {"file drop", [&] { job.stage.set(Stage::idle()); }},
      {"file working", [&] { job.stage.set(Stage::working()); }},
      {"file saved",
       [&] {
         job.savedWithNames.set(fs::path("/tmp/seite.html"));
         job.stage.set(Stage::saved());
       }},
      {"file failed", [&] { job.stage.set(Stage::failed("Fehler")); }},
      {"file meeting", [&] { job.meetingStartedAt.set(FileJobModel::Date{}); }},
  };
  for (const Appearance look : {Appearance::light, Appearance::dark}) {
    setWindowAppearance(*window.window(), look);
    for (int tab = 0; tab <= 4; ++tab) {
      ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(tab)));
      window.show();
      paintAll(*window.view());
    }
    for (const auto& [name, set] : scenes) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(name.starts_with("file") ? 1 : 0)));
      set();
      window.show();
      QApplication::processEvents();
      paintAll(*window.view());
    }
    for (int tab = 0; tab < 3; ++tab) {
      SettingsView view(services, tab);
      setWindowAppearance(view, look);
      view.resize(view.sizeHint());
      paintAll(view);
    }
  }
  EXPECT_EQ(missingSymbolNames(), std::vector<std::string>{});
}

TEST_F(WindowSymbols, TheAreasButtonsCarryTheirSymbols) {
  history.add(History::Entry::make("Ein Diktat", History::Kind::dictation, std::nullopt, std::nullopt));
  MainWindow window(models, {});
  // Looked up by the label the interface language gives them.
  struct Case {
    int tab;
    const char* label;
    const char* symbol;
  };
  const Case cases[] = {
      {3, "Alle exportieren", "go-down-circle"},
      {3, "Liste leeren", "trash"},
      {2, "Ordner öffnen", "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(c.tab)));
    window.show();
    QApplication::processEvents();
    const QString label = QString::fromStdString(core::T(core::LS(c.label)));
    std::string found = "(no such button)";
    // The shared buttons are no QObject types of their own: told apart by their C++ type.
    for (const QAbstractButton* b : window.view()->findChildren<QAbstractButton*>()) {
      if (b->text() != label || !b->isVisible()) continue;
      if (const auto* dorv = dynamic_cast<const DorvButton*>(b)) found = dorv->symbol();
      if (const auto* paper = dynamic_cast<const PaperButton*>(b)) found = paper->symbol();
    }
    EXPECT_EQ(found, c.symbol);
  }
}

QColor accentOf(Appearance look) {
  const Rgba c = Theme::dorv().resolve(look);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Every fully covered pixel of the icon drawn alone into `box` is the widget's pixel there; the number of
// pixels that differ.
int differencesFromTheIcon(const QImage& shown, const QRect& box, const QColor& accent) {
  QImage alone(box.size(), QImage::Format_ARGB32);
  alone.fill(Qt::transparent);
  QPainter p(&alone);
  p.setRenderHint(QPainter::Antialiasing);
  paintAppIcon(p, QRectF(QPointF(0, 0), QSizeF(box.size())), accent);
  p.end();
  int differ = 0;
  for (int y = 0; y < alone.height(); ++y) {
    for (int x = 0; x < alone.width(); ++x) {
      const QColor want = alone.pixelColor(x, y);
      if (want.alpha() < 255) continue;
      if (!near(shown.pixelColor(box.x() + x, box.y() + y), want, 8)) ++differ;
    }
  }
  return differ;
}

TEST_F(WindowSymbols, HeaderDropZoneAndAboutShowOneApplicationIconInTheThemesAccent) {
  models.settingsServices = &services;
  const QColor installedBlue(0x3b, 0x6f, 0xd8);
  QColor firstFace;
  for (const char* theme : {"ozean", "kirsche"}) {
    SCOPED_TRACE(theme);
    settings.colorTheme.set(theme);
    const QColor accent = accentOf(Appearance::light);

    // The icon's face, left of the microphone and halfway down, is the accent (a fall to a darker shade
    // runs from top to bottom), never the installed icon's blue.
    QImage big(128, 128, QImage::Format_ARGB32);
    big.fill(Qt::transparent);
    QPainter p(&big);
    p.setRenderHint(QPainter::Antialiasing);
    paintAppIcon(p, QRectF(0, 0, 128, 128), accent);
    p.end();
    const QColor top = big.pixelColor(20, 14);
    EXPECT_TRUE(near(top, accent, 6)) << top.name().toStdString() << " vs " << accent.name().toStdString();
    EXPECT_FALSE(near(big.pixelColor(20, 64), installedBlue, 30));
    EXPECT_EQ(big.pixelColor(64, 40), QColor(Qt::white)) << "the microphone";
    if (firstFace.isValid()) EXPECT_FALSE(near(top, firstFace, 20)) << "the face follows the theme";
    firstFace = top;

    MainWindow window(models, {});
    window.show();
    setWindowAppearance(*window.window(), Appearance::light);
    struct Place {
      const char* name;
      int tab;  // main window area, or -1 for the settings' about tab
      QRect box;
    };
    const Place places[] = {
        {"header", 0, QRect(0, 0, 26, 26)},
        {"drop zone", 1, QRect(10, 6, 64, 64)},
        {"about", -1, QRect(0, 0, 84, 84)},
    };
    for (const Place& place : places) {
      SCOPED_TRACE(place.name);
      QWidget* icon = nullptr;
      std::unique_ptr<SettingsView> about;
      if (place.tab >= 0) {
        ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(place.tab)));
        window.show();
        QApplication::processEvents();
        for (QWidget* w : window.view()->findChildren<QWidget*>(QStringLiteral("appIcon"))) {
          if (w->isVisible() && (place.tab == 0 || !window.view()->header().isAncestorOf(w))) icon = w;
        }
      } else {
        about = std::make_unique<SettingsView>(services, 2);
        setWindowAppearance(*about, Appearance::light);
        about->resize(about->sizeHint());
        about->show();
        QApplication::processEvents();
        icon = about->findChild<QWidget*>(QStringLiteral("appIcon"));
      }
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(differencesFromTheIcon(testing_windows::picture(*icon), place.box, accent), 0);
    }
  }
}

// The pixels a glyph covers in a 48 px box, as a mask.
QImage glyphMask(std::string_view name) {
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  drawSymbol(p, name, QRectF(0, 0, 48, 48), Qt::black, PaintedFontWeight::semibold);
  p.end();
  return image.convertToFormat(QImage::Format_Alpha8);
}

TEST_F(WindowSymbols, EveryGlyphIsDrawnAndNoneIsTheDotAPictureShowsThemAll) {
  const QImage dot = glyphMask("kein.symbol");
  const auto names = symbolNames();
  const int columns = 8;
  const int cell = 96;
  const int rows = static_cast<int>((names.size() + columns - 1) / columns);
  QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32);
  sheet.fill(QColor(0xF8, 0xF6, 0xF2));
  QPainter p(&sheet);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(9);
  p.setFont(font);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    SCOPED_TRACE(std::string(name));
    const QImage mask = glyphMask(name);
    int covered = 0;
    for (int y = 0; y < mask.height(); ++y) {
      for (int x = 0; x < mask.width(); ++x) covered += qAlpha(mask.pixel(x, y)) > 128 ? 1 : 0;
    }
    // More than a few pixels, and not the dot's shape: a drawing of its own.
    EXPECT_GT(covered, 40);
    EXPECT_NE(mask, dot);
    const int x = static_cast<int>(i % columns) * cell;
    const int y = static_cast<int>(i / columns) * cell;
    drawSymbol(p, name, QRectF(x + 24, y + 10, 48, 48), QColor(0x2A, 0x1D, 0x33), PaintedFontWeight::semibold);
    p.setPen(QColor(0x6B, 0x71, 0x7B));
    p.drawText(QRectF(x + 2, y + 62, cell - 4, 32), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
               QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  p.end();
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures";
  fs::create_directories(folder);
  EXPECT_TRUE(sheet.save(QString::fromStdString((folder / "symbols.png").string())));
}

}  // namespace
}  // namespace quindle::app
