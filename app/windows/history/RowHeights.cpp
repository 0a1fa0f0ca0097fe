#include "app/windows/history/RowHeights.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"

namespace quindle::app {
namespace {

// The row's insets beside its text.
constexpr int kSides = 24;
// A wrapped line ends at a word, short of the width by about half a word.
constexpr double kWrappedFill = 0.92;
// How much of a paragraph is measured to guess the width of the rest.
constexpr qsizetype kSampleLength = 48;

QFont textFont() { return areaFont(12.5); }

// The lines a paragraph without breaks takes `width` wide: from its advance where one line or two is a
// near thing, else from the font's average character (measuring every short text of a thousand made the
// list's first paint a quarter slower; a wrong guess is put right when the row is made).
int paragraphLines(const QString& paragraph, const QFontMetricsF& metrics, double width) {
  if (paragraph.isEmpty()) return 1;
  // The font's own average character counts glyphs a dictation rarely holds (some families' is half as
  // wide again as their letters): the paragraph's own first words stand for the rest.
  const QString start = paragraph.left(kSampleLength);
  const double average = std::max(1.0, metrics.horizontalAdvance(start) / static_cast<double>(start.size()));
  const double rough = static_cast<double>(paragraph.size()) * average;
  const bool nearThing = rough > width / 2 && rough < 4 * width;
  const double advance = nearThing ? metrics.horizontalAdvance(paragraph) : rough;
  if (advance <= width) return 1;
  return std::max(2, static_cast<int>(std::ceil(advance / (width * kWrappedFill))));
}

}  // namespace

int RowHeights::textLines(const std::string& text, bool expanded, int width) {
  const QFontMetricsF metrics(textFont());
  const double w = std::max(1, width);
  if (!expanded) {
    // Any break gives a second line, and two lines are all a folded text shows.
    if (text.find_first_of("\r\n") != std::string::npos) return 2;
    // More characters than three lines hold of the narrowest letters wrap whatever they are.
    const std::size_t most = 3 * (static_cast<std::size_t>(w) + 1);
    if (text.size() > 4 * most) return 2;
    return std::min(2, paragraphLines(shownText(QString::fromStdString(text)), metrics, w));
  }
  const QString shown = shownText(QString::fromStdString(text));
  int lines = 0;
  qsizetype start = 0;
  while (true) {
    const qsizetype end = shown.indexOf(u'\n', start);
    lines += paragraphLines(shown.mid(start, end < 0 ? -1 : end - start), metrics, w);
    if (end < 0) break;
    start = end + 1;
  }
  return lines;
}

RowHeights::Look RowHeights::lookOf(const History::Entry& entry, const HistoryRowState& state, int width) {
  Look look;
  look.width = width;
  look.expanded = state.expanded;
  look.status = entry.status.has_value();
  look.converting = state.converting && entry.kind == History::Kind::discarded;
  look.textSize = entry.text.size();
  return look;
}

int RowHeights::rest(const Look& look) {
  const auto key = std::make_tuple(look.width, look.status, look.converting);
  if (const auto it = rests_.find(key); it != rests_.end()) return it->second;
  History::Entry entry =
      History::Entry::make("x", look.converting ? History::Kind::discarded : History::Kind::dictation);
  if (look.status) entry.status = "x";
  HistoryRowState state;
  state.converting = look.converting;
  const auto row = std::make_unique<HistoryRow>(entry, state, HistoryRowActions{});
  const int height = row->contentHeightAt(look.width) - row->textLabel()->heightForWidth(look.width - kSides);
  rests_.emplace(key, height);
  return height;
}

int RowHeights::guess(const History::Entry& entry, const Look& look) {
  int lines = 0;
  if (entry.text.empty()) {
    auto it = placeholderLines_.find(look.width);
    if (it == placeholderLines_.end()) {
      const auto laid = clampText(HistoryRow::emptyText(), textFont(), look.width - kSides, 2);
      it = placeholderLines_.emplace(look.width, static_cast<int>(laid.lines.size())).first;
    }
    lines = it->second;
  } else {
    lines = textLines(entry.text, look.expanded, look.width - kSides);
  }
  const int text = static_cast<int>(std::ceil(lines * QFontMetricsF(textFont()).lineSpacing()));
  return std::max(HistoryRow::kLeastHeight, rest(look) + text);
}

int RowHeights::operator()(const History::Entry& entry, const HistoryRowState& state, int width) {
  const Look look = lookOf(entry, state, width);
  const auto it = known_.find(entry.id);
  if (it != known_.end() && it->second.look == look) return it->second.height;
  const int height = guess(entry, look);
  known_.insert_or_assign(entry.id, Known{look, height});
  return height;
}

void RowHeights::remember(const History::Entry& entry, const HistoryRowState& state, int width, int height) {
  known_.insert_or_assign(entry.id, Known{lookOf(entry, state, width), height});
}

}  // namespace quindle::app
