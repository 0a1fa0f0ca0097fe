/*
 * Turns the columns of a target list into a description of shapes, texts, symbols and icons, and
 * turns pointer positions back into rows of that list. Drawing and hit testing use the same
 * constants and the same window of visible rows, so a change to the layout has to reach both. Both
 * work with y growing downwards; the description is flipped once at its very end. A pointer move
 * sets the hovered row and may schedule the opening of a branch, while a click activates the row
 * directly. Scroll positions are kept by column id, and measured texts are cached because
 * measuring is repeated for each description.
 */
#include "app/picker/PickerView.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "app/base/KeyNames.h"
#include "app/field/data/FieldParts.h"
#include "app/field/data/FieldTextFit.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

using fieldparts::Box;
using fieldparts::FieldBuilder;
using fieldparts::font;

constexpr double kColumnWidth = TargetList::kColumnWidth;
// From the left edge of one column to the left edge of the next.
constexpr double kColumnStride = TargetList::kColumnWidth + TargetList::kColumnGap;
constexpr double kRowHeight = TargetList::kRowHeight;
constexpr double kColumnsTop = PickerView::kPadding + PickerView::kHeaderHeight + PickerView::kSpacing;
constexpr double kColumnInset = 4;  // above the title, below the rows
constexpr double kTitleGap = 4;
constexpr double kRowInset = 4;  // around a row's button
constexpr double kRowPadding = 8;
constexpr double kIconSide = 18;

const PaintedFont kTitleFont{10, PaintedFontWeight::bold};
const PaintedFont kRowFont{12.5, PaintedFontWeight::regular};
const PaintedFont kCurrentRowFont{12.5, PaintedFontWeight::semibold};
const PaintedFont kNoteFont{12, PaintedFontWeight::regular};
const PaintedFont kHintFont{10.5, PaintedFontWeight::regular};
const PaintedFont kHeaderFont{15, PaintedFontWeight::semibold, PaintedFontDesign::serif};

constexpr double kSymbolWidth = 16;
constexpr double kHintGap = 4;

// The key hint on the header's right, part after part.
struct HintPart {
  std::string text;
  bool cap;
};
std::vector<HintPart> hintParts() {
  return {{core::T(core::LS("Zahl wählt")), false},
          {"⌫", true},
          {core::T(core::LS("zurück")), false},
          {KeyNames::escapeCap(), true},
          {core::T(core::LS("schliessen")), false}};
}

double columnX(std::size_t column) { return PickerView::kPadding + static_cast<double>(column) * kColumnStride; }

// Upper case for the column titles: ASCII and the Latin-1 letters, which is what application and window
// names mostly hold; other letters stay as they are.
std::string upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == 0xC3 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      // U+00E0…U+00FE without U+00F7 (÷); ß (U+00DF) has no single capital.
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7) next = static_cast<unsigned char>(next - 0x20);
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(next));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string numberText(int n) { return std::to_string(n); }

}  // namespace

PickerView::PickerView(TargetList& model, Scheduler& scheduler, const FieldTextMeasurer& measurer)
    : model_(model), scheduler_(scheduler), measurer_(measurer) {
  // The list calls back into this view for its width, so the view must not move in memory while
  // registered, and the list must outlive it.
  model_.setHeaderWidth([this](std::string_view question) { return headerWidth(question); });
}

PickerView::~PickerView() {
  // Both the width function and a pending hover opening capture `this`; either would reach a
  // destroyed view if left in place.
  model_.setHeaderWidth({});
  scheduler_.cancel(hoverWork_);
}

// Measures the parts once and keeps the sum. Five parts have four gaps, so 16 points are added to
// their widths. describe() starts the hint this far from the right padding, so the two must agree
// on parts, fonts and gaps.
double PickerView::hintWidth() const {
  if (hintWidth_) return *hintWidth_;
  // The builder needs a list to write to even though it is used only for measuring here; the list
  // is discarded.
  std::vector<FieldElement> scratch;
  FieldBuilder b(measurer_, scratch);
  const auto parts = hintParts();
  double width = kHintGap * static_cast<double>(parts.size() - 1);
  for (const auto& part : parts) {
    width += part.cap ? fieldparts::keycapSize(b, part.text).width : b.width(part.text, kHintFont);
  }
  hintWidth_ = width;
  return width;
}

// The panel width at which the question fits unshortened. The sum follows the header in describe()
// from left to right, and the limit of 1e6 keeps the text from being truncated while it is
// measured.
double PickerView::headerWidth(std::string_view question) const {
  const double text = fitted(question, kHeaderFont, {1e6, 1, 1, FieldTruncation::tail}).width;
  return kPadding + kSymbolWidth + kSpacing + text + kSpacing + hintWidth() + kPadding;
}

double PickerView::bodyHeight() const {
  const double height = model_.size().height;
  const double columnsHeight = height - kColumnsTop - kPadding;
  // Counted from the top of the column, unlike the `bodyTop` in describe() and rowAt(), which
  // starts at the top of the panel.
  const double bodyTop = kColumnInset + measurer_.lineHeight(kTitleFont) + kTitleGap;
  return columnsHeight - bodyTop - kColumnInset;
}

// The returned reference points into the cache, which a later call may clear. Callers therefore
// copy the result or read what they need from it at once.
const FieldFittedText& PickerView::fitted(std::string_view text, const PaintedFont& font,
                                          const FieldTextFit& fit) const {
  constexpr std::size_t kMaxFits = 2048;
  std::string key(text);
  // Appends the raw bytes of one value. Values are added one by one, so no struct padding gets
  // into the key, and since they always take up the same length after the text, two different
  // requests can't share a key. Anything else that comes to influence the fit must be added too.
  const auto add = [&key](auto value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
  add(font.size);
  add(static_cast<int>(font.weight));
  add(static_cast<int>(font.design));
  add(font.monospacedDigits);
  add(fit.maxWidth);
  add(fit.maxLines);
  add(fit.minScale);
  add(static_cast<int>(fit.truncation));
  if (const auto found = fits_.find(key); found != fits_.end()) return found->second;
  // Emptying the whole cache at 2048 entries bounds its memory without tracking use; texts still
  // on display are simply measured again.
  if (fits_.size() >= kMaxFits) fits_.clear();
  return fits_.emplace(std::move(key), fitText(text, font, fit, measurer_)).first->second;
}

bool PickerView::scrolls(std::size_t column) const {
  const auto& columns = model_.columns();
  return column < columns.size() && !columns[column].loading &&
         columns[column].rows.size() >= static_cast<std::size_t>(kScrollFromRows);
}

// The number of rows drawn and hit in a column. A short column reports all its rows; a scrolling
// one reports the whole rows that fit, so a body 5.7 rows high gives 5. The lower bound of 1 also
// keeps a negative height from being converted to an unsigned number.
std::size_t PickerView::visibleRows(std::size_t column) const {
  const auto& columns = model_.columns();
  if (column >= columns.size()) return 0;
  const std::size_t total = columns[column].rows.size();
  if (!scrolls(column)) return total;
  const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor(bodyHeight() / kRowHeight)));
  return std::min(total, fit);
}

std::size_t PickerView::firstRow(std::size_t column) const {
  const auto& columns = model_.columns();
  if (column >= columns.size() || !scrolls(column)) return 0;
  const auto it = firstRows_.find(columns[column].id);
  const std::size_t first = it != firstRows_.end() ? it->second : 0;
  // The stored position may be stale after the column has shrunk. With 30 rows and 8 visible the
  // largest start is 22, so a stored 25 yields 22. visibleRows() never exceeds the row count, so
  // the subtraction can't wrap.
  return std::min(first, columns[column].rows.size() - visibleRows(column));
}

// Builds the whole panel from the current state of the list, without changing list, hover or
// scroll position. Element ids are made from column and row indexes, so they are unique within one
// description.
PickerDescription PickerView::describe() const {
  PickerDescription out;
  FieldDescription& d = out.field;
  d.size = model_.size();
  d.cornerRadius = kCornerRadius;
  FieldBuilder b(measurer_, d.elements);
  const double width = d.size.width;
  const double height = d.size.height;

  b.shape("field.background", {{0, 0}, d.size}, FieldShape::roundedRect, kCornerRadius, FieldColor::paper, 0.7,
          FieldColor::dorv, 1, 0.2);

  // The header: the question on the left, the key hint on the right.
  const double headerMid = kPadding + kHeaderHeight / 2;
  b.symbol("header.symbol", "scope", font(13, PaintedFontWeight::semibold), FieldColor::dorv,
           {{kPadding, kPadding}, {kSymbolWidth, kHeaderHeight}});
  double x = width - kPadding - hintWidth();
  const double hintLeft = x;
  int n = 0;
  for (const auto& part : hintParts()) {
    const std::string id = "header.hint." + std::to_string(n++);
    if (part.cap) {
      const Size s = fieldparts::keycapSize(b, part.text);
      fieldparts::keycap(b, id, part.text, {x, headerMid - s.height / 2});
      // The gap is also added after the last part, where nothing follows and it has no effect.
      x += s.width + kHintGap;
    } else {
      const auto t = fitted(part.text, kHintFont, {1e6, 1, 1, FieldTruncation::tail});
      b.text(id, t, {x, headerMid - t.height / 2}, FieldColor::muted);
      x += t.width + kHintGap;
    }
  }
  const double headerLeft = kPadding + kSymbolWidth + kSpacing;
  // The question gets what is left between the symbol and the hint and is cut at its end if the
  // panel is narrower than headerWidth() asked for; the limit never goes below zero.
  const auto header = fitted(model_.header(), kHeaderFont,
                             {std::max(0.0, hintLeft - kSpacing - headerLeft), 1, 1, FieldTruncation::tail});
  b.text("header.text", header, {headerLeft, headerMid - header.height / 2}, FieldColor::ink);

  const double columnsHeight = height - kColumnsTop - kPadding;
  const double titleHeight = measurer_.lineHeight(kTitleFont);
  const double bodyTop = kColumnsTop + kColumnInset + titleHeight + kTitleGap;
  const auto& columns = model_.columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& column = columns[c];
    const bool active = c == model_.active();
    const double cx = columnX(c);
    const std::string cid = "column." + std::to_string(c);
    b.shape(cid, {{cx, kColumnsTop}, {kColumnWidth, columnsHeight}}, FieldShape::roundedRect, 11, FieldColor::card,
            active ? 1 : 0.5, active ? FieldColor::dorv : FieldColor::line, 1, active ? 0.35 : 1);
    const auto title = fitted(upper(column.title), kTitleFont, {kColumnWidth - 12, 1, 1, FieldTruncation::middle});
    b.text(cid + ".title", title, {cx + 6, kColumnsTop + kColumnInset},
           active ? FieldColor::dorvText : FieldColor::muted);

    // A column that is loading shows the note even if it already holds rows, which matches
    // rowAt(), where such a column has no hits.
    if (column.loading || column.rows.empty()) {
      const std::string note = core::T(core::LS(column.loading ? "Wird gelesen …" : "Nichts offen"));
      const auto t = fitted(note, kNoteFont, {kColumnWidth - 40, 1, 1, FieldTruncation::tail});
      double nx = cx + 8;
      const double mid = bodyTop + 8 + t.height / 2;
      if (column.loading) {
        b.symbol(cid + ".progress", "process-working", font(12, PaintedFontWeight::regular), FieldColor::muted,
                 {{nx, mid - 8}, {16, 16}});
        // With the progress symbol the note starts 30 points in; its limit of the column width
        // less 40 then still leaves 10 points on the right.
        nx += 16 + 6;
      }
      b.text(cid + ".note", t, {nx, mid - t.height / 2}, FieldColor::muted);
      continue;
    }

    const std::size_t first = firstRow(c);
    const std::size_t shown = visibleRows(c);
    for (std::size_t k = 0; k < shown; ++k) {
      const auto& row = column.rows[first + k];
      const bool open = column.openRow == row.id;
      // Uses the index in the full list, not in the visible window, so a row keeps its id when the
      // column scrolls.
      const std::string rid = cid + ".row." + std::to_string(first + k);
      const Box box{{cx + kRowInset, bodyTop + static_cast<double>(k) * kRowHeight},
                    {kColumnWidth - 2 * kRowInset, kRowHeight}};
      const bool hover = hovered_ == row.id;
      // An open row gets the full highlight whether or not the pointer is on it; a merely hovered
      // row gets a weaker one.
      if (open || hover) {
        b.shape(rid + ".highlight", box, FieldShape::roundedRect, 7, FieldColor::dorvSoft, open ? 1 : 0.6);
      }
      const double mid = box.midY();
      const Box iconBox{{box.minX() + kRowPadding, mid - kIconSide / 2}, {kIconSide, kIconSide}};
      if (row.icon && !row.icon->empty()) {
        // Pictures travel in a list of their own beside the elements, so they need the same flip
        // at the end. A row without a picture falls back to its symbol, and without that to a
        // circle.
        out.icons.push_back({iconBox, *row.icon});
      } else {
        b.symbol(rid + ".symbol", row.symbol.value_or("circle"), font(11, PaintedFontWeight::semibold),
                 FieldColor::dorv, iconBox);
      }
      // From the right edge leftwards: the digit, the chevron, the check mark.
      double right = box.maxX() - kRowPadding;
      if (row.number) {
        const std::string digit = numberText(*row.number);
        const Size s = fieldparts::keycapSize(b, digit);
        right -= s.width;
        fieldparts::keycap(b, rid + ".number", digit, {right, mid - s.height / 2});
        right -= kSpacing;
      }
      if (row.isBranch()) {
        const auto f = font(9, PaintedFontWeight::bold);
        const Size s = b.symbolSize("pan-end", f);
        right -= s.width;
        b.symbol(rid + ".chevron", "pan-end", f, FieldColor::muted, {{right, mid - s.height / 2}, s});
        right -= kSpacing;
      }
      if (row.current) {
        const auto f = font(10, PaintedFontWeight::bold);
        const Size s = b.symbolSize("checkmark", f);
        right -= s.width;
        b.symbol(rid + ".check", "checkmark", f, FieldColor::dorv, {{right, mid - s.height / 2}, s});
        right -= kSpacing;
      }
      const double titleX = iconBox.maxX() + kSpacing;
      // Each mark leaves kSpacing behind it. The last one is taken back here and replaced by 4
      // points, giving the title a little more room.
      const double room = std::max(0.0, right + kSpacing - 4 - titleX);
      const auto t = fitted(row.title, row.current ? kCurrentRowFont : kRowFont, {room, 1, 1, FieldTruncation::middle});
      b.text(rid + ".title", t, {titleX, mid - t.height / 2}, FieldColor::ink);
      // Covers the whole row and has no label. click() doesn't consult it but finds the row from
      // the pointer position.
      b.button(rid, box, FieldShape::roundedRect, 7, "", nullptr);
    }
    if (scrolls(c)) {
      const double track = bodyHeight();
      const double total = static_cast<double>(column.rows.size());
      // The thumb has the share of the track that the visible rows have of all rows, but at least
      // 16 points. With a track of 300, 30 rows and 10 visible it is 100 long; at first row 10 it
      // starts 100 down, at row 20 it starts 200 down and ends flush with the track. The divisor's
      // lower bound of 1 covers a column whose rows all fit.
      const double thumb = std::max(16.0, track * static_cast<double>(shown) / total);
      const double top =
          bodyTop + (track - thumb) * static_cast<double>(first) / std::max(1.0, total - static_cast<double>(shown));
      b.shape(cid + ".scroller", {{cx + kColumnWidth - 6, top}, {3, thumb}}, FieldShape::capsule, 1.5,
              FieldColor::muted, 0.5);
    }
  }
  // Must stay the last step: everything above places its frames from the top of the panel
  // downwards.
  for (auto& e : d.elements) e.frame = flipRect(e.frame, height);
  for (auto& icon : out.icons) icon.frame = flipRect(icon.frame, height);
  return out;
}

std::optional<std::size_t> PickerView::columnAt(Point at) const {
  if (at.y < kColumnsTop || at.y > model_.size().height - kPadding) return std::nullopt;
  for (std::size_t c = 0; c < model_.columns().size(); ++c) {
    // Left edge included, right edge excluded; a point in the gap between two columns belongs to
    // neither.
    if (at.x >= columnX(c) && at.x < columnX(c) + kColumnWidth) return c;
  }
  return std::nullopt;
}

// Gives the column index and the row's id rather than a pointer, so a hit can be kept while the
// list changes.
std::optional<PickerView::RowHit> PickerView::rowAt(Point at) const {
  const auto c = columnAt(at);
  if (!c) return std::nullopt;
  const auto& column = model_.columns()[*c];
  if (column.loading) return std::nullopt;
  const double x = columnX(*c);
  if (at.x < x + kRowInset || at.x >= x + kColumnWidth - kRowInset) return std::nullopt;
  const double bodyTop = kColumnsTop + kColumnInset + measurer_.lineHeight(kTitleFont) + kTitleGap;
  // Has to come before the division, since a negative offset must not be converted to an unsigned
  // index.
  if (at.y < bodyTop) return std::nullopt;
  // Counts within the visible window: 2.5 row heights below the top gives 2, and with 7 rows
  // scrolled away that is row 9 of the list.
  const auto k = static_cast<std::size_t>((at.y - bodyTop) / kRowHeight);
  if (k >= visibleRows(*c)) return std::nullopt;
  return RowHit{*c, column.rows[firstRow(*c) + k].id};
}

// The pointer leads into the list's own rows and holds only until the columns change. Callers that
// activate the row copy it first.
const TargetList::Row* PickerView::findRow(std::size_t column, TargetList::ItemId id) const {
  const auto& columns = model_.columns();
  if (column >= columns.size()) return nullptr;
  for (const auto& row : columns[column].rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Replaces the hovered row and its timer together, so at most one opening is pending; 0 in
// `hoverWork_` means none. It reports nothing itself, which is why callers follow it with
// changed().
void PickerView::setHover(std::optional<RowHit> hit) {
  scheduler_.cancel(hoverWork_);
  hoverWork_ = 0;
  hovered_ = hit ? std::optional(hit->row) : std::nullopt;
  if (!hit) return;
  const TargetList::Row* row = findRow(hit->column, hit->row);
  // Only a branch that isn't already open is worth a timer.
  if (row == nullptr || !row->isBranch() || model_.columns()[hit->column].openRow == row->id) return;
  hoverWork_ = scheduler_.after(kHoverDelay, [this, target = *hit] {
    hoverWork_ = 0;
    // The row may have gone with its column in the meantime: then nothing opens.
    if (const TargetList::Row* r = findRow(target.column, target.row)) {
      // A copy, because activating can change the columns the pointer leads into.
      const TargetList::Row copy = *r;
      model_.activate(target.column, copy);
    }
  });
}

// The unflipped frame of a row, by the same formula as in describe(). Empty when the row is gone,
// scrolled out of the window or in a loading column.
std::optional<Rect> PickerView::rowBox(TargetList::ItemId id) const {
  const auto& columns = model_.columns();
  const double bodyTop = kColumnsTop + kColumnInset + measurer_.lineHeight(kTitleFont) + kTitleGap;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].loading) continue;
    const std::size_t first = firstRow(c);
    const std::size_t shown = visibleRows(c);
    for (std::size_t k = 0; k < shown; ++k) {
      if (columns[c].rows[first + k].id != id) continue;
      return makeRect(columnX(c) + kRowInset, bodyTop + static_cast<double>(k) * kRowHeight,
                      kColumnWidth - 2 * kRowInset, kRowHeight);
    }
  }
  return std::nullopt;
}

// Only the rows whose highlight came or went are painted again.
void PickerView::changed(std::optional<TargetList::ItemId> before, std::optional<TargetList::ItemId> after) {
  if (!onChange) return;
  const auto a = before ? rowBox(*before) : std::nullopt;
  const auto b = after ? rowBox(*after) : std::nullopt;
  // A row that no longer has a box leaves its old area unknown, so no rectangle is passed, just as
  // after scrolling.
  if ((before && !a) || (after && !b)) {
    onChange(std::nullopt);
  } else if (a && b) {
    // The smallest rectangle around both rows. For neighbours in one column it is two rows high;
    // across columns it also spans what lies between them.
    const double left = std::min(a->minX(), b->minX());
    const double top = std::min(a->minY(), b->minY());
    onChange(makeRect(left, top, std::max(a->maxX(), b->maxX()) - left, std::max(a->maxY(), b->maxY()) - top));
  } else if (a || b) {
    onChange(a ? a : b);
  }
}

bool PickerView::pointerMoved(Point at) {
  const auto hit = rowAt(at);
  const auto id = hit ? std::optional(hit->row) : std::nullopt;
  // Moving within one row ends here and leaves its timer running, so the delay counts from
  // entering the row, not from the last movement.
  if (id == hovered_) return false;
  // Saved first, since setHover() overwrites it and changed() needs both rows.
  const auto before = hovered_;
  setHover(hit);
  changed(before, hovered_);
  return true;
}

// Also cancels a pending opening, so a branch doesn't open after the pointer has gone. Returns
// false when there was nothing to clear.
bool PickerView::pointerLeft() {
  if (!hovered_ && hoverWork_ == 0) return false;
  const auto before = hovered_;
  setHover(std::nullopt);
  changed(before, std::nullopt);
  return true;
}

bool PickerView::click(Point at) {
  const auto hit = rowAt(at);
  if (!hit) return false;
  const TargetList::Row* row = findRow(hit->column, hit->row);
  if (row == nullptr) return false;
  const TargetList::Row copy = *row;
  model_.activate(hit->column, copy);
  return true;
}

bool PickerView::scroll(Point at, int rows) {
  const auto c = columnAt(at);
  if (!c || !scrolls(*c)) return false;
  const std::size_t before = firstRow(*c);
  const auto total = static_cast<long>(model_.columns()[*c].rows.size());
  const auto limit = total - static_cast<long>(visibleRows(*c));
  // Computed in signed numbers, so scrolling up past the start gives a negative value that is
  // clamped to 0 instead of wrapping. With 30 rows and 8 visible the limit is 22: from 20, a step
  // of 5 ends at 22, and the next one returns false without a repaint.
  const long next = std::clamp(static_cast<long>(before) + rows, 0L, limit);
  if (static_cast<std::size_t>(next) == before) return false;
  firstRows_[model_.columns()[*c].id] = static_cast<std::size_t>(next);
  if (onChange) onChange(std::nullopt);
  return true;
}

}  // namespace quindle::app
