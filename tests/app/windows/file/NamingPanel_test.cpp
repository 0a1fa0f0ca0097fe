// The speaker naming panel on Qt's offscreen platform over a file job model with a scripted runner: the
// hint and the rows for one, three and nine voices, the fields bound to the model's names, the suggestion
// mark, the quotes, the re-separation row and the two ways out.
#include "app/windows/file/NamingPanel.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/file/FileArea.h"
#include "app/windows/file/NoteBox.h"
#include "app/windows/file/SavedPanel.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"
#include "app/windows/main/MainView.h"
#include "core/SeparationFailure.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/file/ScriptedFileJob.h"

namespace quindle::app {
namespace {

using Stage = FileJobModel::Stage;
using testing_file::transcriptOf;

// Types as a keyboard does, letter by letter (the test library's key clicks know only ASCII).
void type(QLineEdit* field, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &release);
  }
}

class NamingPanelTest : public ::testing::Test {
 protected:
  NamingPanelTest() { testing_field::qtApp(); }
  // The model in the naming stage with this transcript, as a finished job leaves it.
  void name(const core::Transcript& t) {
    const std::size_t before = f.runs.count();
    f.job->start(f.audioFile("gespräch.mp3"));
    ASSERT_TRUE(f.runs.waitForCalls(before + 1));
    f.runs.finish(t);
    ASSERT_TRUE(f.settle([&] { return f.job->stage.get().kind != Stage::Kind::working; }));
    ASSERT_EQ(f.job->stage.get(), Stage::naming());
  }
  testing_file::ScriptedFileJob f;
};

TEST_F(NamingPanelTest, OneThreeAndNineVoices) {
  struct Case {
    int speakers;
    const char* hintStart;
  };
  for (const Case& c : {Case{1, "Die App hat nur eine Stimme gehört."}, Case{3, "Die App hat 3 verschiedene Stimmen"},
                        Case{9, "Die App hat 9 verschiedene Stimmen"}}) {
    SCOPED_TRACE(c.speakers);
    std::vector<std::string> lines;
    for (int i = 0; i < c.speakers; ++i) lines.push_back("Satz von Person " + std::to_string(i + 1));
    name(transcriptOf(lines, c.speakers));
    NamingPanel panel(*f.job);
    EXPECT_TRUE(panel.hintText().startsWith(c.hintStart)) << panel.hintText().toStdString();
    ASSERT_EQ(panel.rows().size(), static_cast<std::size_t>(c.speakers));
    for (std::size_t i = 0; i < panel.rows().size(); ++i) {
      EXPECT_EQ(panel.rows()[i].label->text(), QString("Sprecher %1").arg(i + 1));
      EXPECT_EQ(panel.rows()[i].dot->circleColor(), Theme::speakerColor(i % 8));
    }
    if (c.speakers == 9) EXPECT_EQ(panel.rows()[8].dot->circleColor(), panel.rows()[0].dot->circleColor());
  }
}

TEST_F(NamingPanelTest, FieldsEditTheModelsNamesAndTheMarkFollowsTheTranscript) {
  name(transcriptOf({"Hallo, ich bin Anna und freue mich", "Und ich bin der andere hier heute"}, 2, {"Anna"}));
  NamingPanel panel(*f.job);
  ASSERT_EQ(panel.rows().size(), 2u);
  EXPECT_EQ(panel.rows()[0].field->text(), "Anna");
  EXPECT_EQ(panel.rows()[1].field->text(), "");
  EXPECT_FALSE(panel.rows()[0].suggestion->isHidden());
  EXPECT_TRUE(panel.rows()[1].suggestion->isHidden());
  EXPECT_EQ(panel.rows()[1].field->placeholderText(), "Name");

  QLineEdit* first = panel.rows()[0].field;
  first->selectAll();
  QTest::keyClick(first, Qt::Key_Backspace);
  type(first, "Jürgen ");
  type(panel.rows()[1].field, "Bea");
  EXPECT_EQ(f.job->names.get(), (std::vector<std::string>{"Jürgen ", "Bea"}));
  // Emptied or renamed, the suggestion stays marked: it follows the transcript, not the field.
  EXPECT_FALSE(panel.rows()[0].suggestion->isHidden());
  EXPECT_TRUE(panel.rows()[1].suggestion->isHidden());
}

TEST_F(NamingPanelTest, QuotesSitInGuillemetsAndAVoiceWithoutTurnsShowsThemEmpty) {
  core::Transcript t = transcriptOf({"Das ist ein langer Satz mit vielen Wörtern darin", "Kurz"}, 3);
  name(t);
  NamingPanel panel(*f.job);
  ASSERT_EQ(panel.rows().size(), 3u);
  const auto quotes = f.job->transcript.get()->sampleQuote();
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_NE(panel.rows()[i].quote, nullptr);
    EXPECT_EQ(panel.rows()[i].quote->text(), "«" + QString::fromStdString(quotes[i]) + "»");
  }
  EXPECT_EQ(panel.rows()[2].quote->text(), "«»");
  // A long quote stays within two lines however narrow the row.
  panel.rows()[0].quote->resize(60, 200);
  EXPECT_EQ(panel.rows()[0].quote->laidOut().lines.size(), 2);
  EXPECT_TRUE(panel.rows()[0].quote->laidOut().clamped);
}

TEST_F(NamingPanelTest, ReseparationRowAsksForThePickedCountAndWaits) {
  name(transcriptOf({"eins", "zwei"}, 2));
  NamingPanel panel(*f.job);
  QComboBox* people = panel.peoplePicker();
  ASSERT_EQ(people->count(), 8);
  EXPECT_EQ(people->itemText(0), "automatisch");
  EXPECT_EQ(people->itemText(7), "8");
  EXPECT_EQ(people->currentIndex(), 0);
  people->setCurrentIndex(people->findData(4));
  EXPECT_EQ(f.job->peopleCount.get(), 4);

  f.job->names.set({"vorher", ""});
  panel.reseparateButton()->click();
  EXPECT_EQ(panel.reseparateButton()->text(), "Wird getrennt …");
  EXPECT_FALSE(panel.reseparateButton()->isEnabled());
  EXPECT_TRUE(panel.saveButton()->isEnabled());
  ASSERT_TRUE(f.runs.waitForCalls(2));
  EXPECT_EQ(f.runs.callAt(1).count, 4);
  f.runs.finish(transcriptOf({"a", "b", "c", "d"}, 4, {"", "Bob"}));
  ASSERT_TRUE(f.settle([&] { return !f.job->reseparating.get(); }));
  EXPECT_EQ(panel.reseparateButton()->text(), "Neu trennen");
  EXPECT_TRUE(panel.reseparateButton()->isEnabled());
  ASSERT_EQ(panel.rows().size(), 4u);
  EXPECT_EQ(panel.rows()[0].field->text(), "");
  EXPECT_EQ(panel.rows()[1].field->text(), "Bob");
  EXPECT_FALSE(panel.rows()[1].suggestion->isHidden());

  people->setCurrentIndex(0);
  EXPECT_EQ(f.job->peopleCount.get(), 0);
}

TEST_F(NamingPanelTest, SavingWithNamesAndLeavingWithout) {
  name(transcriptOf({"eins", "zwei"}, 2));
  {
    NamingPanel panel(*f.job);
    type(panel.rows()[0].field, "Anna");
    panel.saveButton()->click();
    EXPECT_EQ(f.job->stage.get(), Stage::saved());
    ASSERT_TRUE(f.job->savedWithNames.get().has_value());
    EXPECT_TRUE(std::filesystem::exists(*f.job->savedWithNames.get()));
  }
  // Left without names: the page already saved is the job's, and the saved panel says where it is and
  // opens it (the drop zone came back with no word of the page).
  name(transcriptOf({"eins", "zwei"}, 2));
  NamingPanel panel(*f.job);
  panel.leaveButton()->click();
  EXPECT_EQ(f.job->stage.get(), Stage::saved());
  ASSERT_TRUE(f.job->savedWithoutNames.get().has_value());
  EXPECT_FALSE(f.job->savedWithNames.get().has_value());
  std::vector<std::filesystem::path> opened;
  SavedPanel saved(*f.job, [&opened](const std::filesystem::path& p) { opened.push_back(p); }, {});
  EXPECT_FALSE(saved.openButton()->isHidden());
  EXPECT_EQ(saved.whereText()->text().toStdString(), "Gespeichert unter " + f.job->savedWithoutNames.get()->string());
  saved.openButton()->click();
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{*f.job->savedWithoutNames.get()});
}

// One voice named in the panel: the page "mit Namen" carries the name typed.
TEST_F(NamingPanelTest, OneVoiceSavedWithItsName) {
  name(transcriptOf({"Nur ich rede."}, 1));
  NamingPanel panel(*f.job);
  ASSERT_EQ(panel.rows().size(), 1u);
  type(panel.rows()[0].field, "Greta");
  panel.saveButton()->click();
  ASSERT_TRUE(f.job->savedWithNames.get().has_value());
  std::ifstream in(*f.job->savedWithNames.get());
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find(">Greta</div>"), std::string::npos) << page;
}

// A separation that failed is a failure wherever the user looks: the panel's title says so and the reason
// stands as a warning, not as the ordinary hint under "Wer hat gesprochen?"; left without names, the saved
// panel says the page has no speakers instead of a plain "Fertig".
TEST_F(NamingPanelTest, AFailedSeparationIsShownAsAFailureUpToTheSavedPanel) {
  core::Transcript t = transcriptOf({"eins", "zwei"}, 1);
  t.note = core::separationFailureNote(std::make_exception_ptr(std::runtime_error("kaputt")));
  name(t);
  {
    NamingPanel panel(*f.job);
    EXPECT_EQ(panel.hintText().toStdString(), *t.note);
    EXPECT_FALSE(panel.hintText().contains("nur eine Stimme"));
    EXPECT_TRUE(panel.warningShown());
    EXPECT_EQ(panel.titleText(), "Die Stimmen ließen sich nicht trennen");
    panel.leaveButton()->click();
  }
  SavedPanel saved(*f.job, {}, {});
  EXPECT_FALSE(saved.warning()->isHidden());
  EXPECT_TRUE(saved.warning()->text().contains("ohne Sprecher")) << saved.warning()->text().toStdString();

  // Separated, the same panels say nothing of a failure.
  name(transcriptOf({"eins", "zwei"}, 2));
  NamingPanel panel(*f.job);
  EXPECT_FALSE(panel.warningShown());
  EXPECT_EQ(panel.titleText(), "Wer hat gesprochen? Ein Klick pro Stimme genügt.");
  panel.leaveButton()->click();
  SavedPanel done(*f.job, {}, {});
  EXPECT_TRUE(done.warning()->isHidden());
}

// The people drop-down's list opens as a window of its own: dark in a dark window, not the desktop
// toolkit's light menu.
TEST_F(NamingPanelTest, ThePeopleListIsDarkInADarkWindow) {
  name(transcriptOf({"eins", "zwei"}, 2));
  for (const Appearance look : {Appearance::dark, Appearance::light}) {
    SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
    QWidget window;
    setWindowAppearance(window, look);
    auto* column = new QVBoxLayout(&window);
    auto* panel = new NamingPanel(*f.job, &window);
    column->addWidget(panel);
    window.show();
    QComboBox* people = panel->peoplePicker();
    people->showPopup();
    QWidget* list = people->view()->window();
    ASSERT_NE(list, &window);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->palette().color(QPalette::Window).lightness() < 128, look == Appearance::dark);
    EXPECT_EQ(people->view()->palette().color(QPalette::Base).lightness() < 128, look == Appearance::dark);
    EXPECT_EQ(people->view()->palette().color(QPalette::Text).lightness() < 128, look != Appearance::dark);
    people->hidePopup();
  }
}

// After "Neu trennen" the hint says what that separation found; it never again advises the step just taken.
TEST_F(NamingPanelTest, ASeparationMadeAgainSaysWhatItFound) {
  struct Case {
    int people;  // 0: automatic
    int found;
    const char* said;
  };
  for (const Case& c : {Case{2, 1, "Auch die neue Trennung für 2 Personen hat nur eine Stimme gefunden"},
                        Case{0, 1, "Auch die neue Trennung hat nur eine Stimme gefunden"},
                        Case{3, 3, "Die neue Trennung hat 3 verschiedene Stimmen gefunden."}}) {
    SCOPED_TRACE(c.said);
    name(transcriptOf({"eins", "zwei", "drei"}, 1));
    NamingPanel panel(*f.job);
    ASSERT_TRUE(panel.hintText().contains("Neu trennen"));
    const std::size_t calls = f.runs.count();
    panel.peoplePicker()->setCurrentIndex(panel.peoplePicker()->findData(c.people));
    panel.reseparateButton()->click();
    ASSERT_TRUE(f.runs.waitForCalls(calls + 1));
    f.runs.finish(transcriptOf({"eins", "zwei", "drei"}, c.found));
    ASSERT_TRUE(f.settle([&] { return !f.job->reseparating.get(); }));
    EXPECT_TRUE(panel.hintText().startsWith(QString::fromUtf8(c.said))) << panel.hintText().toStdString();
    EXPECT_FALSE(panel.hintText().contains("Neu trennen")) << panel.hintText().toStdString();
    EXPECT_FALSE(panel.hintText().contains("hat nur eine Stimme gehört")) << panel.hintText().toStdString();
    EXPECT_FALSE(panel.warningShown());
  }
}

// The next file's voices are separated automatically: the people chosen for the last one do not show.
TEST_F(NamingPanelTest, TheNextFileShowsTheAutomaticSeparationThatRuns) {
  name(transcriptOf({"eins", "zwei"}, 2));
  f.job->peopleCount.set(4);
  name(transcriptOf({"drei", "vier"}, 2));
  EXPECT_EQ(f.job->peopleCount.get(), 0);
  NamingPanel panel(*f.job);
  EXPECT_EQ(panel.peoplePicker()->currentData().toInt(), 0);
}

// The file area in a window as the main window holds it: the main view's width, the area's margins, and a
// size that always follows the content. Pictures of it go to build/test/pictures/file/ to look at.
class NamingWindow {
 public:
  explicit NamingWindow(FileJobModel& job) {
    auto* column = new QVBoxLayout(&window_);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setContentsMargins(20, 20, 20, 20);
    area_ = new FileArea(job,
                         FileAreaServices{.chooser = &chooser_,
                                          .openPage = [](const std::filesystem::path&) {},
                                          .revealPage = [](const std::filesystem::path&) {},
                                          .log = [](std::string_view) {},
                                          .now = {}},
                         &window_);
    area_->setFixedWidth(kMainViewWidth - 40);
    column->addWidget(area_);
    window_.show();
    settle();
  }
  // Lets the layouts follow the panel's rows, as the event loop does between two frames.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The panel has no meta-object of its own, so findChild would take any widget for it.
  [[nodiscard]] NamingPanel* panel() const {
    for (QWidget* child : area_->findChildren<QWidget*>()) {
      if (auto* panel = dynamic_cast<NamingPanel*>(child)) return panel;
    }
    return nullptr;
  }
  void keepPicture(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "file";
    std::filesystem::create_directories(folder);
    (void)window_.grab().save(QString::fromStdString((folder / name).string()), "PNG");
  }

 private:
  struct NoChooser final : FileChooser {
    void choose(Chosen) override {}
  };
  NoChooser chooser_;
  QWidget window_;
  FileArea* area_;
};

// Every row that fits in the list's greatest height shows whole, without scrolling to it: freshly named
// and after a re-separation made the rows anew, which a list keeping its first height left in a slit of
// one row. The rows that fit follow from the rows' own heights and the list's limit.
TEST_F(NamingPanelTest, TheListShowsEveryRowThatFitsItsHeight) {
  const std::string longQuote =
      "Guten Morgen, ich bin Anna und leite heute die Runde zu den neuen Zahlen aus dem dritten Quartal, die wir "
      "gestern bekommen haben";
  struct Case {
    const char* name;
    int first;  // speakers of the first pass; 0: no re-separation
    int speakers;
  };
  for (const Case& c : {Case{"one", 0, 1}, Case{"two", 0, 2}, Case{"three", 0, 3}, Case{"nine", 0, 9},
                        Case{"one_then_two", 1, 2}, Case{"two_then_four", 2, 4}, Case{"nine_then_two", 9, 2}}) {
    SCOPED_TRACE(c.name);
    const auto talk = [&](int speakers) {
      std::vector<std::string> lines;
      for (int i = 0; i < speakers; ++i) lines.push_back(i % 2 == 0 ? longQuote : "Kurz gesagt");
      return transcriptOf(lines, speakers);
    };
    name(talk(c.first > 0 ? c.first : c.speakers));
    NamingWindow window(*f.job);
    if (c.first > 0) {
      const std::size_t before = f.runs.count();
      ASSERT_NE(window.panel(), nullptr);
      window.panel()->reseparateButton()->click();
      ASSERT_TRUE(f.runs.waitForCalls(before + 1));
      f.runs.finish(talk(c.speakers));
      ASSERT_TRUE(f.settle([&] { return !f.job->reseparating.get(); }));
      window.settle();
    }
    NamingPanel* panel = window.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->rows().size(), static_cast<std::size_t>(c.speakers));
    auto* list = panel->findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    const QWidget* viewport = list->viewport();
    // The rows that fit: those whose bottom lies within the list's greatest height.
    const int room = list->maximumHeight() - 2 * list->frameWidth();
    int fit = 0;
    for (const NamingPanel::Row& row : panel->rows()) {
      const QWidget* rowWidget = row.field->parentWidget();
      if (rowWidget->geometry().bottom() < room) ++fit;
    }
    if (c.speakers <= 2) EXPECT_EQ(fit, c.speakers) << "two rows with two-line quotes are far below the limit";
    int whole = 0;
    for (const NamingPanel::Row& row : panel->rows()) {
      const QWidget* rowWidget = row.field->parentWidget();
      const QRect shown(rowWidget->mapTo(viewport, QPoint(0, 0)), rowWidget->size());
      if (viewport->rect().contains(shown)) ++whole;
    }
    EXPECT_GE(whole, fit) << "the list shows " << viewport->height() << " of its " << room << " pixels";
    if (fit == c.speakers) {
      EXPECT_EQ(list->verticalScrollBar()->maximum(), 0) << "nothing to scroll to when every row fits";
      EXPECT_EQ(viewport->height(), list->widget()->heightForWidth(viewport->width()))
          << "the list is as tall as its rows, no taller";
    } else {
      EXPECT_EQ(viewport->height(), room) << "the list takes its whole height when rows are left over";
    }
    window.keepPicture(std::string("naming_window_") + c.name + ".png");
  }
}

// A mark paints in the appearance of the window it is in, whatever the toolkit's palette says.
TEST(SymbolMarkTest, ResolvesItsColoursInItsWindowsAppearance) {
  testing_field::qtApp();
  for (const Appearance look : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
    QWidget window;
    setWindowAppearance(window, look);
    auto* mark = new SymbolMark("audio-input-microphone", 12, Theme::ink(), 24, &window);
    mark->setCircle(Theme::paper(), 1);
    EXPECT_EQ(mark->circleColor(), Theme::paper().resolve(look));
  }
}

}  // namespace
}  // namespace quindle::app
