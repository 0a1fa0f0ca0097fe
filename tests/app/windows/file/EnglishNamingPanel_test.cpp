// The naming panel in English: its quotes stand in the language's own quotation marks and a failed
// separation is titled in English. The interface language is fixed at the first lookup, so this program
// sets it before anything is looked up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/windows/common/ClampedLabel.h"
#include "app/windows/file/NamingPanel.h"
#include "core/L10n.h"
#include "core/SeparationFailure.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/file/ScriptedFileJob.h"
#include "tests/support/InterfaceLanguage.h"

namespace quindle::app {
namespace {

using Stage = FileJobModel::Stage;
using testing_file::transcriptOf;

const bool kEnglishInterface = testsupport::interfaceLanguage("en") && !core::T("Neu trennen").empty();

class EnglishNamingPanel : public ::testing::Test {
 protected:
  EnglishNamingPanel() { testing_field::qtApp(); }
  void name(const core::Transcript& t) {
    const std::size_t before = f.runs.count();
    f.job->start(f.audioFile("talk.mp3"));
    ASSERT_TRUE(f.runs.waitForCalls(before + 1));
    f.runs.finish(t);
    ASSERT_TRUE(f.settle([&] { return f.job->stage.get().kind != Stage::Kind::working; }));
  }
  testing_file::ScriptedFileJob f;
};

TEST_F(EnglishNamingPanel, QuotesStandInEnglishQuotationMarks) {
  ASSERT_TRUE(kEnglishInterface);
  name(transcriptOf({"This is a rather long sentence with many words in it", "Short"}, 2));
  NamingPanel panel(*f.job);
  ASSERT_EQ(panel.rows().size(), 2u);
  for (const auto& row : panel.rows()) {
    ASSERT_NE(row.quote, nullptr);
    const QString quote = row.quote->text();
    EXPECT_TRUE(quote.startsWith(QStringLiteral("“")) && quote.endsWith(QStringLiteral("”"))) << quote.toStdString();
    EXPECT_FALSE(quote.contains(QStringLiteral("«")) || quote.contains(QStringLiteral("»"))) << quote.toStdString();
  }
}

TEST_F(EnglishNamingPanel, AFailedSeparationIsTitledInEnglish) {
  core::Transcript t = transcriptOf({"one", "two"}, 1);
  t.note = core::separationFailureNote(std::make_exception_ptr(std::runtime_error("broken")));
  name(t);
  NamingPanel panel(*f.job);
  EXPECT_TRUE(panel.warningShown());
  EXPECT_EQ(panel.titleText(), "The voices could not be separated");
}

}  // namespace
}  // namespace quindle::app
