// The speaker naming panel on Qt's offscreen platform over a file job model with a scripted runner: the
// hint and the rows for one, three and nine voices, the fields bound to the model's names, the suggestion
// mark, the quotes, the re-separation row and the two ways out.
#include "app/windows/file/NamingPanel.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"
#include "tests/app/hud/GermanInterface.h"
#include "tests/app/hud/QtFieldEvents.h"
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
  NamingPanelTest() { testing_hud::qtApp(); }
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
  name(transcriptOf({"eins", "zwei"}, 2));
  NamingPanel panel(*f.job);
  panel.leaveButton()->click();
  EXPECT_EQ(f.job->stage.get(), Stage::idle());
  EXPECT_FALSE(f.job->transcript.get().has_value());
  EXPECT_TRUE(panel.rows().empty());
  EXPECT_TRUE(f.job->savedWithoutNames.get().has_value());
}

// A mark paints in the appearance of the window it is in, whatever the toolkit's palette says.
TEST(SymbolMarkTest, ResolvesItsColoursInItsWindowsAppearance) {
  testing_hud::qtApp();
  for (const Appearance look : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
    QWidget window;
    setWindowAppearance(window, look);
    auto* mark = new SymbolMark("mic.fill", 12, Theme::ink(), 24, &window);
    mark->setCircle(Theme::paper(), 1);
    EXPECT_EQ(mark->circleColor(), Theme::paper().resolve(look));
  }
}

}  // namespace
}  // namespace quindle::app
