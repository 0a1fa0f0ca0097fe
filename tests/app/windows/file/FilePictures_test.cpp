// Pictures of the file area's panels for a person to look at, written into build/test/pictures/file/: each
// panel light and dark in the first two palettes. The checks only make sure each picture is whole and that
// light and dark differ; the developer compares them with the layout by eye.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QLayout>
#include <QMimeData>
#include <QPainter>
#include <QPalette>

#include <filesystem>

#include "app/theme/Palette.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/file/DropPanel.h"
#include "app/windows/file/FileArea.h"
#include "app/windows/file/MeetingPanel.h"
#include "app/windows/file/WindowText.h"
#include "core/SeparationFailure.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/file/ScriptedFileJob.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using Stage = FileJobModel::Stage;

// The folder is found from the running program, not the working directory: two parents above
// build/test/<folder>/<program> is build/test, to which pictures/file is added. Reading
// /proc/self/exe ties this to Linux. Folders that already exist are no error, so it can be called
// anew for each picture.
fs::path picturesFolder() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "file";
  fs::create_directories(folder);
  return folder;
}

// Drops the request without ever calling back, so no file can be chosen while the panels are
// drawn.
struct NoChooser final : FileChooser {
  void choose(Chosen) override {}
};

// The area on the window's paper, 640 wide, as tall as its panel asks.
QImage render(FileArea& area) {
  QLayout* layout = area.layout();
  // The panel may just have been exchanged, so the layout is brought up to date before it is asked
  // for its height, and again after the resize so the children stand in their final places.
  layout->activate();
  // Wrapped text grows taller as the width shrinks, so a layout with height for width is asked at
  // exactly 640. 200 is the least height.
  const int height =
      std::max(200, layout->hasHeightForWidth() ? layout->totalHeightForWidth(640) : layout->totalSizeHint().height());
  area.resize(640, height);
  layout->activate();
  // Two pixels for each point, with 24 points of margin on every side: 640 + 48 = 688 points make
  // a picture 1376 pixels wide.
  QImage image(QSize(640 + 48, height + 48) * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(themeColor(&area, Theme::paper()));
  QPainter p(&image);
  // Only the children are drawn, without the area's own window background, so the paper filled in
  // above shows through.
  area.render(&p, QPoint(24, 24), QRegion(), QWidget::DrawChildren);
  return image;
}

class FilePictures : public ::testing::Test {
 protected:
  FilePictures() { testing_field::qtApp(); }
  // The current palette and the application's QPalette belong to the whole process; both are put
  // back so that a later test does not inherit the last dark picture's colours.
  ~FilePictures() override {
    Palette::setCurrent(Palette::all().front());
    QApplication::setPalette(QPalette());
  }
  testing_file::ScriptedFileJob f;
  NoChooser chooser;
};

TEST_F(FilePictures, EveryPanelLightAndDark) {
  // The clock stands still at 3725 seconds after Date{}. The meeting entry sets its start to
  // Date{}, so its elapsed time is 1 hour, 2 minutes and 5 seconds in every run.
  FileArea area(*f.job, FileAreaServices{.chooser = &chooser,
                                         .openPage = [](const fs::path&) {},
                                         .revealPage = [](const fs::path&) {},
                                         .log = [](std::string_view) {},
                                         .now = [] { return FileJobModel::Date{} + std::chrono::seconds(3725); }});
  auto transcript = testing_file::transcriptOf(
      {"Guten Morgen, ich bin Anna und leite heute die Runde zu den neuen Zahlen aus dem dritten Quartal, die wir "
       "gestern bekommen haben und die uns alle etwas überrascht haben",
       "Danke, ich habe die Tabelle mitgebracht", "Kurz"},
      3, {"Anna"});
  // Voices that could not be told apart.
  auto unseparated = testing_file::transcriptOf({"Guten Morgen zusammen", "Danke"}, 1);
  unseparated.note = core::separationFailureNote(std::make_exception_ptr(std::runtime_error("kaputt")));
  struct Panel {
    const char* name;
    std::function<void()> set;
  };
  // The order matters: the entries share one job, and each sets only the fields it needs, leaving
  // the rest as earlier entries left them. "saved", for example, relies on savedWithoutNames
  // having been cleared by "saved_nothing". "meeting" must stay last, because the palette loop
  // ends the meeting after the list.
  const std::vector<Panel> panels = {
      {"drop", [&] { f.job->stage.set(Stage::idle()); }},
      {"working",
       [&] {
         f.job->fileName.set("Teamrunde 3. Quartal – Aufnahme vom Dienstag mit allen Beteiligten und Gästen.m4a");
         f.job->stepText.set("4 Minuten von 52 Minuten umgewandelt");
         f.job->remainingText.set("noch etwa 9 Minuten");
         f.job->fraction.set(0.07);
         f.job->step.set(1);
         f.job->stage.set(Stage::working());
       }},
      {"naming",
       [&] {
         f.job->transcript.set(transcript);
         f.job->names.set({"Anna", "", ""});
         f.job->stage.set(Stage::naming());
       }},
      {"naming_unseparated",
       [&] {
         f.job->transcript.set(unseparated);
         f.job->names.set({""});
         // The entry before already left the stage at naming, so idle comes between to make this a
         // real change of stage.
         f.job->stage.set(Stage::idle());
         f.job->stage.set(Stage::naming());
       }},
      {"naming_separated_again",
       [&] {
         f.job->separatedAgainFor.set(2);
         f.job->transcript.set(testing_file::transcriptOf({"Guten Morgen zusammen", "Danke"}, 1));
         f.job->stage.set(Stage::idle());
         f.job->stage.set(Stage::naming());
       }},
      {"saved_unseparated",
       [&] {
         // Takes back the 2 set by "naming_separated_again", which would otherwise carry over into
         // this panel and into the next palette's naming panels.
         f.job->separatedAgainFor.set(std::nullopt);
         f.job->transcript.set(unseparated);
         f.job->stage.set(Stage::idle());
         f.job->savedWithNames.set(fs::path("/tmp/seite.html"));
         f.job->stage.set(Stage::saved());
       }},
      {"saved_nothing",
       [&] {
         f.job->separatedAgainFor.set(std::nullopt);
         f.job->transcript.set(testing_file::transcriptOf({}, 1));
         f.job->savedWithNames.set(std::nullopt);
         f.job->savedWithoutNames.set(std::nullopt);
         f.job->stage.set(Stage::idle());
         f.job->stage.set(Stage::saved());
       }},
      {"saved",
       [&] {
         f.job->transcript.set(transcript);
         f.job->savedWithNames.set(fs::path("/tmp/seite.html"));
         f.job->stage.set(Stage::idle());
         f.job->stage.set(Stage::saved());
       }},
      {"failed",
       [&] {
         f.job->stage.set(Stage::failed(
             "Diese Datei ist keine Audio- oder Videodatei (txt). Möglich sind m4a, mp3, wav, mp4 und ähnliche."));
       }},
      {"meeting",
       [&] {
         f.job->startMeeting();
         f.levels->microphone = 0.7f;
         f.levels->systemSound = 0;
         f.job->meetingNote.set(
             "Nur dein Mikrofon wird aufgenommen: der Ton des Computers ist nicht erreichbar "
             "(kein Ausgabegerät).");
         f.job->meetingStartedAt.set(FileJobModel::Date{});
         // The levels above are plain values that announce no change, so the panel is told to show
         // them.
         if (auto* meeting = dynamic_cast<MeetingPanel*>(area.panel())) meeting->showLevels();
       }},
  };
  // The first palette and the first that follows the desktop into dark.
  std::vector<Palette> palettes{Palette::all().front()};
  // If every other palette is held, the list keeps just the first one.
  for (const Palette& p : Palette::all()) {
    if (p.id != Palette::all().front().id && !p.held) {
      palettes.push_back(p);
      break;
    }
  }
  for (std::size_t pi = 0; pi < palettes.size(); ++pi) {
    Palette::setCurrent(palettes[pi]);
    for (const Panel& panel : panels) {
      // Set once for both pictures, so light and dark show the same state and differ only through
      // the QPalette.
      panel.set();
      QImage light, dark;
      for (int d = 0; d < 2; ++d) {
        QPalette qp;
        qp.setColor(QPalette::Window, d != 0 ? QColor(30, 30, 30) : QColor(240, 240, 240));
        QApplication::setPalette(qp);
        QImage image = render(area);
        const std::string name = palettes[pi].id + "_" + panel.name + (d != 0 ? "_dark" : "_light") + ".png";
        ASSERT_TRUE(image.save(QString::fromStdString((picturesFolder() / name).string()), "PNG")) << name;
        (d != 0 ? dark : light) = image;
      }
      // A held palette need not change with the desktop, so only the others must differ.
      if (!palettes[pi].held) EXPECT_NE(light, dark) << panel.name;
    }
    // Brings the job back from the meeting before the next palette. Stopping leads to one run per
    // palette, so the count awaited is 1 after the first and 2 after the second; that run is
    // finished by hand and the job then reaches naming.
    f.job->stopMeeting();
    ASSERT_TRUE(f.settle([&] { return f.runs.count() == pi + 1; }));
    f.runs.finish(testing_file::transcriptOf({"Guten", "Tag."}, 1));
    ASSERT_TRUE(f.settle([&] { return f.job->stage.get().kind == Stage::Kind::naming; }));
    // No entry clears the note, so it would otherwise stay set through the next palette's panels.
    f.job->meetingNote.set(std::nullopt);
  }
}

TEST_F(FilePictures, TheDropZoneWhileADragHovers) {
  DropZone zone([](const QList<QUrl>&) {});
  zone.resize(600, 220);
  // The drag event keeps only a pointer to this data, so it must outlive the event.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/a.mp3")});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Delivered directly and handled before the call returns, so the hover can be checked at once.
  QCoreApplication::sendEvent(&zone, &enter);
  ASSERT_TRUE(zone.hovering());
  // 600 by 220 points become 1200 by 440 pixels. The colour check at the end counts in pixels:
  // (20, 200) is the point (10, 100), near the left edge at about half height.
  QImage image(zone.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(themeColor(&zone, Theme::paper()));
  QPainter p(&image);
  zone.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  // Painting has to be finished before the image is saved and its pixels are read.
  p.end();
  ASSERT_TRUE(image.save(QString::fromStdString((picturesFolder() / "drop_hovering.png").string()), "PNG"));
  // The hover tint fills the zone's middle.
  EXPECT_EQ(image.pixelColor(20, 200).rgb(), themeColor(&zone, Theme::dorvSoft()).rgb());
}

}  // namespace
}  // namespace quindle::app
