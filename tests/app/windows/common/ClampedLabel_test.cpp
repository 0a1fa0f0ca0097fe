// The clamped label's lines at a width: what fits stays whole, what does not ends in "…" on the last
// allowed line, line breaks count as lines, and a megabyte of text is clamped like a sentence.
#include "app/windows/common/ClampedLabel.h"

#include <gtest/gtest.h>
#include <QFontMetricsF>

#include "app/theme/Theme.h"
#include "tests/app/hud/QtFieldEvents.h"

namespace quindle::app {
namespace {

class Clamped : public ::testing::Test {
 protected:
  Clamped() {
    testing_hud::qtApp();
    font_.setPixelSize(13);
  }
  QFont font_{QStringLiteral("DejaVu Sans")};
  static constexpr double kWidth = 300;
  [[nodiscard]] double widthOf(const QString& s) const { return QFontMetricsF(font_).horizontalAdvance(s); }
};

TEST_F(Clamped, LinesAreCountedAndTheLastShownLineSaysThatMoreFollows) {
  const QString words = QString("ein Wort und noch eins ").repeated(20);
  struct Case {
    const char* name;
    QString text;
    int maxLines;
    int lines;  // -1: more than maxLines' worth, whatever the font gives
    bool clamped;
  };
  const Case cases[] = {
      {"short", "kurz", 2, 1, false},
      {"two short lines", "eins\nzwei", 2, 2, false},
      {"three short lines, two allowed", "eins\nzwei\ndrei", 2, 2, true},
      {"long, two allowed", words, 2, 2, true},
      {"long, no limit", words, 0, -1, false},
      {"empty", "", 2, 1, false},
      {"ends in a line break", "eins\n", 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClampedText out = clampText(c.text, font_, kWidth, c.maxLines);
    if (c.lines >= 0)
      EXPECT_EQ(out.lines.size(), c.lines);
    else
      EXPECT_GT(out.lines.size(), 2);
    EXPECT_EQ(out.clamped, c.clamped);
    EXPECT_EQ(out.lines.back().endsWith(QStringLiteral("…")), c.clamped) << out.lines.back().toStdString();
    for (const QString& line : out.lines) EXPECT_LE(widthOf(line), kWidth + 0.5) << line.toStdString();
    EXPECT_DOUBLE_EQ(out.height, out.lines.size() * QFontMetricsF(font_).lineSpacing());
  }
}

TEST_F(Clamped, UnlimitedLinesKeepEveryWord) {
  const QString words = QString("ein Wort und noch eins ").repeated(20).trimmed();
  const ClampedText out = clampText(words, font_, kWidth, 0);
  EXPECT_EQ(out.lines.join(' ').simplified(), words.simplified());
}

TEST_F(Clamped, AMegabyteIsClampedToItsFirstLines) {
  const QString huge = QString("x").repeated(1 << 20);
  const ClampedText out = clampText(huge, font_, kWidth, 2);
  ASSERT_EQ(out.lines.size(), 2);
  EXPECT_TRUE(out.clamped);
  EXPECT_TRUE(out.lines[0].startsWith("xxx"));
  EXPECT_TRUE(out.lines[1].endsWith(QStringLiteral("…")));
}

TEST_F(Clamped, ControlCharactersShowAndCarriageReturnsBreakLines) {
  EXPECT_EQ(shownText(QString::fromUtf8("a\x01"
                                        "b\r\nc\rd\te\x7f")),
            QString::fromUtf8("a\xEF\xBF\xBD"
                              "b\nc\nd\te\xEF\xBF\xBD"));
  const ClampedText out = clampText("eins\r\nzwei", font_, kWidth, 0);
  EXPECT_EQ(out.lines, (QStringList{"eins", "zwei"}));
}

TEST_F(Clamped, TheWidgetAsksForTheHeightOfItsShownLines) {
  const QString words = QString("ein Wort und noch eins ").repeated(20);
  ClampedLabel label(words, font_, Theme::ink(), 2);
  const double line = QFontMetricsF(font_).lineSpacing();
  EXPECT_EQ(label.heightForWidth(300), static_cast<int>(std::ceil(2 * line)));
  label.setMaxLines(0);
  EXPECT_GT(label.heightForWidth(300), static_cast<int>(std::ceil(3 * line)));
  label.resize(300, label.heightForWidth(300));
  EXPECT_FALSE(label.laidOut().clamped);
}

}  // namespace
}  // namespace quindle::app
