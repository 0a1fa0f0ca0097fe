// The clamped label's lines at a width: what fits stays whole, what does not ends in "…" on the last
// allowed line, line breaks count as lines, and a megabyte of text is clamped like a sentence. A selectable
// label selects what the mouse drags over, whole characters only, a word on a double click, and only
// what shows of a folded text; Ctrl+C copies it.
#include "app/windows/common/ClampedLabel.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "app/theme/Theme.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;

class Clamped : public ::testing::Test {
 protected:
  Clamped() {
    testing_field::qtApp();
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

void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
}

void drag(QWidget& w, QPointF from, QPointF to) {
  mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

class Selecting : public Clamped {
 protected:
  // Where the grapheme beginning at `at` of one shown line stands, `fraction` of the way across it.
  [[nodiscard]] double xIn(const QString& line, qsizetype at, double fraction) const {
    QTextLayout layout(line, font_);
    layout.beginLayout();
    QTextLine l = layout.createLine();
    l.setLineWidth(1e4);
    layout.endLayout();
    const double left = l.cursorToX(static_cast<int>(at));
    const double right = l.cursorToX(layout.nextCursorPosition(static_cast<int>(at)));
    return left + fraction * (right - left);
  }
  [[nodiscard]] double lineMiddle(int line) const { return (line + 0.5) * QFontMetricsF(font_).lineSpacing(); }
};

TEST_F(Selecting, ADragSelectsWholeCharactersFromPressToRelease) {
  // Umlauts precomposed and combined, an emoji with a skin tone (four code units, one character) and a
  // flag (two characters of two units each, one grapheme) at the selection's edges: half way into a
  // character takes it or leaves it whole. (Each character a case points at occurs once.)
  const QString text = QString::fromUtf8(
      "Grüße u\u0308ber \U0001F44B\U0001F3FD und "
      "\U0001F1E9\U0001F1EA Öl");
  struct Case {
    const char* name;
    QString from;  // the character the press is in (its first occurrence)
    double fromFraction;
    QString to;  // the character the release is in
    double toFraction;
    QString selected;
  };
  const Case cases[] = {
      {"umlaut taken at both edges", "ü", 0.3, "ß", 0.7, "üß"},
      {"umlaut left at both edges", "ü", 0.7, "e", 0.3, "ß"},
      {"combining mark goes with its letter", QString::fromUtf8("u\u0308"), 0.6, "ß", 0.4,
       QString::fromUtf8("ße u\u0308")},
      {"combined umlaut taken whole", QString::fromUtf8("u\u0308"), 0.2, "b", 0.6, QString::fromUtf8("u\u0308b")},
      {"emoji with skin tone taken whole", QString::fromUtf8("\U0001F44B"), 0.4, "n", 0.2,
       QString::fromUtf8("\U0001F44B\U0001F3FD u")},
      {"emoji left whole, dragged backwards", "d", 0.9, QString::fromUtf8("\U0001F44B"), 0.6, " und"},
      {"flag taken whole", QString::fromUtf8("\U0001F1E9"), 0.3, QString::fromUtf8("Ö"), 0.4,
       QString::fromUtf8("\U0001F1E9\U0001F1EA ")},
  };
  ClampedLabel label(text, font_, Theme::ink(), 2);
  label.setSelectable(true);
  label.resize(600, label.heightForWidth(600));
  ASSERT_EQ(label.laidOut().lines.size(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPointF from(xIn(text, text.indexOf(c.from), c.fromFraction), lineMiddle(0));
    const QPointF to(xIn(text, text.indexOf(c.to), c.toFraction), lineMiddle(0));
    drag(label, from, to);
    EXPECT_EQ(label.selectedText().toStdString(), c.selected.toStdString());
  }
}

TEST_F(Selecting, ADoubleClickSelectsTheWordUnderThePointer) {
  const QString text = QString::fromUtf8("Das Grüßwort, ein Über-Blick");
  ClampedLabel label(text, font_, Theme::ink(), 2);
  label.setSelectable(true);
  label.resize(600, label.heightForWidth(600));
  const std::pair<QString, QString> cases[] = {{"ß", QString::fromUtf8("Grüßwort")},
                                               {"D", "Das"},
                                               {"B", "Blick"},
                                               {QString::fromUtf8("Ü"), QString::fromUtf8("Über")}};
  for (const auto& [at, word] : cases) {
    const QPointF point(xIn(text, text.indexOf(at), 0.9), lineMiddle(0));
    mouse(label, QEvent::MouseButtonDblClick, point, Qt::LeftButton, Qt::LeftButton);
    mouse(label, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(label.selectedText().toStdString(), word.toStdString());
  }
  // Past the end of the line: its last word.
  const QPointF past(590, lineMiddle(0));
  mouse(label, QEvent::MouseButtonDblClick, past, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(label.selectedText().toStdString(), "Blick");
}

TEST_F(Selecting, AFoldedTextSelectsOnlyWhatShowsAndAcrossItsLines) {
  const QString words = QString("ein Wort und noch eins ").repeated(20).trimmed();
  ClampedLabel label(words, font_, Theme::ink(), 2);
  label.setSelectable(true);
  label.resize(300, label.heightForWidth(300));
  const ClampedText& laid = label.laidOut();
  ASSERT_TRUE(laid.clamped);
  // From above the text to far below it: the two lines that show, not the "…" nor what it stands for.
  drag(label, {-5, -5}, {400, 500});
  const QString all = label.selectedText();
  const QString lastShown = laid.lines[1].chopped(1);  // without its "…"
  EXPECT_TRUE(words.startsWith(all));
  EXPECT_TRUE(all.endsWith(lastShown)) << all.toStdString();
  EXPECT_EQ(all, words.left(laid.starts[1] + lastShown.size()));
  // From the middle of the first line to the middle of the second: the words between, the break's space
  // included.
  drag(label, {xIn(laid.lines[0], 4, 0.1), lineMiddle(0)}, {xIn(laid.lines[1], 3, 0.1), lineMiddle(1)});
  EXPECT_EQ(label.selectedText(), words.mid(4, laid.starts[1] + 3 - 4));
}

TEST_F(Selecting, CtrlCAndTheMenuCopyTheSelectionAndAPlainLabelSelectsNothing) {
  ClampedLabel label("eins zwei drei", font_, Theme::ink(), 2);
  label.resize(300, label.heightForWidth(300));
  drag(label, {0, lineMiddle(0)}, {300, lineMiddle(0)});
  EXPECT_EQ(label.selectedText(), QString());
  EXPECT_EQ(label.focusPolicy(), Qt::NoFocus);

  label.setSelectable(true);
  QGuiApplication::clipboard()->setText("vorher");
  drag(label, {xIn(label.text(), 5, 0), lineMiddle(0)}, {300, lineMiddle(0)});
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
  QApplication::sendEvent(&label, &copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "zwei drei");
  // The menu's "Kopieren" copies it too.
  QGuiApplication::clipboard()->setText("vorher");
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, {5, 5}, label.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&label, &menuEvent);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text().toStdString(), "Kopieren");
  menu->actions()[0]->trigger();
  menu->close();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "zwei drei");
  // A new text is a new selection.
  label.setText("anders");
  EXPECT_EQ(label.selectedText(), QString());

  // A label let go while its menu is open (its row made anew) takes the menu with it.
  auto* gone = new ClampedLabel("eins zwei", font_, Theme::ink(), 2);
  gone->setSelectable(true);
  gone->resize(300, 40);
  QApplication::sendEvent(gone, &menuEvent);
  ASSERT_NE(QApplication::activePopupWidget(), nullptr);
  delete gone;
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace
}  // namespace quindle::app
