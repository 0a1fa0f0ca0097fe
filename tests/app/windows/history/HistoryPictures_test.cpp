// Pictures of the history and pages areas for a person to look at, written into build/test/pictures/areas/:
// each area in light and dark, in the first palette and in another, with long and short texts, a status
// of each colour, an expanded row, a kept recording, a selected text and the notice line.
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/theme/Palette.h"
#include "app/theme/SharedControls.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/VirtualRowList.h"
#include "app/windows/history/HistoryArea.h"
#include "app/windows/history/HistoryRow.h"
#include "app/windows/pages/PagesArea.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;

fs::path picturesFolder() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "areas";
  fs::create_directories(folder);
  return folder;
}

class NoDesktop final : public PageDesktop {
 public:
  std::optional<std::string> moveToTrash(const fs::path&) override { return std::nullopt; }
  void openFolder(const fs::path&) override {}
  void openFile(const fs::path&) override {}
  void reveal(const fs::path&) override {}
};

class PlainClipboard final : public Clipboard {
 public:
  void setText(const std::string&) override {}
  [[nodiscard]] std::string text() const override { return {}; }
};

// The area on a window of the palette's paper in the appearance, 760 wide, as tall as it asks; `shown`
// runs once it is laid out, before the picture is taken.
QImage picture(QWidget& area, Appearance appearance, const std::function<void()>& shown = {}) {
  QWidget window;
  // As the main window does: the appearance and the toolkit palette made of it, which the stock controls
  // inside (the search field) take.
  setWindowAppearance(window, appearance);
  window.setAutoFillBackground(true);
  area.setParent(&window);
  area.move(20, 20);
  area.resize(720, area.sizeHint().height());
  window.resize(760, area.height() + 40);
  window.show();
  QCoreApplication::processEvents();
  window.resize(760, std::max(area.sizeHint().height(), 300) + 40);
  area.resize(720, window.height() - 40);
  QCoreApplication::processEvents();
  if (shown) shown();
  QImage image(window.size(), QImage::Format_ARGB32);
  window.render(&image);
  area.setParent(nullptr);
  return image;
}

TEST(AreaPictures, HistoryAndPagesInLightAndDarkAndTwoPalettes) {
  testing_field::qtApp();
  testing::TempFolder folder{"area_pictures"};
  testing::ScopedEnvironment env({{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                  {"TARNWICK_PAGES_ROOT", (folder / "pages").string()},
                                  {"HOME", (folder / "home").string()},
                                  {"LANGUAGE", "de"}});
  History history{[](std::string_view) {}};
  const auto add = [&](std::string text, History::Kind kind, std::optional<std::string> status,
                       std::optional<std::string> source = {}) {
    History::Entry e = History::Entry::make(std::move(text), kind, std::nullopt, std::move(source));
    e.status = std::move(status);
    history.add(e);
    return e;
  };
  add("", History::Kind::discarded, "verworfen, nicht eingefügt");
  add("Das Interview beginnt mit einer Begrüßung und einer langen Einleitung über das Thema, die Gäste und den "
      "Ablauf des Abends, bevor die erste Frage gestellt wird und alle zu Wort kommen.",
      History::Kind::file, "eingefügt", "Interview_März.m4a");
  add("kurzer Text", History::Kind::dictation, "nicht eingefügt: nur Claude Code erlaubt");
  const History::Entry expanded =
      add("Erste Zeile des Diktats\nzweite Zeile\ndritte Zeile, die man erst sieht, wenn man den Text ganz liest",
          History::Kind::dictation, "eingefügt und Enter gedrückt");

  fs::create_directories(folder / "pages" / "Diktate");
  fs::create_directories(folder / "pages" / "Transkripte");
  std::ofstream(folder / "pages" / "Diktate" / "a.html") << "<title>Diktat vom Dienstag</title><p>Bitte denk an "
                                                            "die Unterlagen für morgen.</p>";
  std::ofstream(folder / "pages" / "Transkripte" / "b.html")
      << "<title>Interview mit einem sehr langen Titel, der nicht in eine Zeile passt, weil er so lang ist</title>"
         "<p>Sprecher 1: Guten Abend und willkommen.</p>";

  VirtualScheduler scheduler;
  PlainClipboard clipboard;
  NoDesktop desktop;
  NotificationBus bus;
  const Palette first = Palette::all().front();
  for (const Palette& palette : {first, Palette::all().at(5)}) {
    Palette::setCurrent(palette);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
      const std::string suffix = palette.id + (appearance == Appearance::dark ? "_dark" : "_light");
      {
        HistoryArea area({history, clipboard, scheduler, {}});
        area.toggle(expanded.id);
        area.say("Gespeichert in Downloads: Quindle_2026-12-15_14-05.txt");
        // Part of the interview's folded text selected, across its line break.
        const QImage image = picture(area, appearance, [&] { area.rowAt(2)->textLabel()->select(23, 130); });
        ASSERT_TRUE(image.save(QString::fromStdString((picturesFolder() / ("verlauf_" + suffix + ".png")).string())));
      }
      {
        PagesArea area(scheduler, desktop, bus);
        area.model().reload();
        area.model().notice.set("«Diktat vom Dienstag» liegt jetzt in deinem Ordner Downloads.");
        const QImage image = picture(area, appearance);
        ASSERT_TRUE(image.save(QString::fromStdString((picturesFolder() / ("seiten_" + suffix + ".png")).string())));
      }
    }
  }
  Palette::setCurrent(first);
  History empty{[](std::string_view) {}};
  empty.clearEverything(false);
  HistoryArea area({empty, clipboard, scheduler, {}});
  ASSERT_TRUE(
      picture(area, Appearance::light).save(QString::fromStdString((picturesFolder() / "verlauf_leer.png").string())));
}

// A long list scrolled to its middle and to its end, where the rows are made as they come into view:
// whole rows 8 apart, the last one ending the view, the capsule at the bottom.
TEST(AreaPictures, ALongHistoryScrolledToTheMiddleAndTheEnd) {
  testing_field::qtApp();
  testing::TempFolder folder{"area_pictures_long"};
  testing::ScopedEnvironment env({{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                  {"HOME", (folder / "home").string()},
                                  {"LANGUAGE", "de"}});
  History history{[](std::string_view) {}};
  std::vector<History::Entry> entries;
  for (int i = 0; i < 300; ++i) {
    std::string text = "Eintrag " + std::to_string(299 - i) + ": eine kurze Notiz";
    if (i % 4 == 0)
      for (int w = 0; w < 20; ++w) text += " und noch ein Satz " + std::to_string(w);
    if (i % 7 == 0) text += "\nzweite Zeile";
    History::Entry e = History::Entry::make(std::move(text), History::Kind::dictation);
    e.status = i % 3 == 0 ? "eingefügt" : "kopiert, nicht eingefügt";
    entries.push_back(std::move(e));
  }
  history.entries.set(entries);
  VirtualScheduler scheduler;
  PlainClipboard clipboard;
  QWidget window;  // before the area, which is its child: gone after it
  HistoryArea area({history, clipboard, scheduler, {}});
  area.toggle(entries[148].id);
  area.toggle(entries[296].id);
  setWindowAppearance(window, Appearance::light);
  window.setAutoFillBackground(true);
  area.setParent(&window);
  area.setGeometry(20, 20, 720, 760);
  window.resize(760, 800);
  window.show();
  QCoreApplication::processEvents();
  QScrollBar* bar = area.list()->verticalScrollBar();
  for (const auto& [name, value] : {std::pair<const char*, int>{"verlauf_lang_mitte.png", area.list()->topOf(147)},
                                    std::pair<const char*, int>{"verlauf_lang_ende.png", bar->maximum()}}) {
    bar->setValue(value);
    QCoreApplication::processEvents();
    QImage image(window.size(), QImage::Format_ARGB32);
    window.render(&image);
    ASSERT_TRUE(image.save(QString::fromStdString((picturesFolder() / name).string())));
  }
}

}  // namespace
}  // namespace quindle::app
