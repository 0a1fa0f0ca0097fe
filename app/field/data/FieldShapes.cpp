/*
 * Turns one field input into builder elements, in four arrangements that share the same paper
 * shell, which goes in first. Texts and symbols are measured before they are placed, because the
 * room for one part depends on the sizes of the others. The wide and pill shapes hand those widths
 * to a RowLayout, solve it and draw at the positions it returns; the square and tall shapes stack
 * their parts around the middle of their width. Band, countdown, away state and second line are
 * optional, so the conditions that reserve room for a part have to match those that draw it.
 */
#include <algorithm>

#include "app/field/data/FieldColors.h"
#include "app/field/data/FieldRowLayout.h"
#include "app/field/data/FieldShapes.h"
#include "app/field/data/FieldSize.h"
#include "app/field/data/FieldTexts.h"
#include "core/L10n.h"

namespace quindle::app::fieldparts {

namespace {

// The field's paper, glass edge and border, shared by every shape.
void shell(FieldBuilder& b, Size size, double radius) {
  b.shape("field.background", {{0, 0}, size}, FieldShape::roundedRect, radius, FieldColor::paper, kFieldPaperOpacity,
          FieldColor::dorv, 1, 0.18);
}

// The glowing button: a warm gold pill with the caption; a click on it is a click on the field.
Size glowSize(FieldBuilder& b, const std::string& title) {
  // The 28 and 16 are padding around the caption, 14 at each side and 8 above and below.
  // glowButton starts its text at 14 and centres it vertically, so font and padding must stay the
  // same in both.
  const PaintedFont f = font(13, PaintedFontWeight::bold);
  return {b.width(title, f) + 28, b.lineHeight(f) + 16};
}

void glowButton(FieldBuilder& b, const std::string& title, Box box) {
  FieldElement& pill =
      b.shape("glow", box, FieldShape::capsule, box.size.height / 2, FieldColor::glowTop, 1, FieldColor::white, 1, 0.7);
  pill.gradient = {FieldColor::glowTop, FieldColor::paleSecond, FieldColor::glowBottom};
  // With a room of 1e9 the caption is not shortened: the pill was already sized from it by
  // glowSize, and its width goes into the row as a fixed item.
  const auto text = b.fit(title, font(13, PaintedFontWeight::bold), {1e9, 1, 1, FieldTruncation::tail});
  b.text("glow.text", text, {box.minX() + 14, box.midY() - text.height / 2}, FieldColor::deepAccent);
}

// Works in two passes: first all widths are collected and solved as one row, then each part is
// drawn around the row's middle height. Only the title and subtitle column gives way when the row
// gets tight; icon, button, countdown and controls keep their widths.
void mainRow(FieldBuilder& b, const FieldInput& in, Box row) {
  const FieldContent& v = in.view;
  const bool hasBand = v.band.has_value();
  const double midY = row.midY();

  const PaintedFont titleFont = font(17, PaintedFontWeight::semibold, PaintedFontDesign::serif);
  const PaintedFont subtitleFont = font(12.5, PaintedFontWeight::regular);
  std::optional<std::string> subtitle = v.subtitle;
  // Below 1 the countdown is gone, since counting() needs at least 1, and this message takes the
  // subtitle's place. With `remaining` unset the subtitle from the view stays.
  if (in.remaining && *in.remaining < 1) subtitle = core::T("Gleich fertig …");

  std::optional<CountdownNumber> countdown;
  PaintedFont numberFont;
  const PaintedFont unitFont = font(10.5, PaintedFontWeight::regular);
  Size countdownBox;
  std::string unit;
  if (in.counting()) {
    countdown = countdownNumber(*in.remaining);
    // A number that carries minutes is set smaller, 26 instead of 34.
    numberFont = font(countdown->minutes ? 26 : 34, PaintedFontWeight::semibold, PaintedFontDesign::serif, true);
    unit = core::T(countdown->unitKey);
    // The column is as wide as the wider of number and unit, but at least 52, so narrow numbers
    // all get the same column. The 3 taken off the height is the overlap with which the unit is
    // drawn under the number further down; change both together.
    countdownBox = {std::max({52.0, b.width(countdown->number, numberFont), b.width(unit, unitFont)}),
                    b.lineHeight(numberFont) + b.lineHeight(unitFont) - 3};
  }
  const Size glow = v.action ? glowSize(b, *v.action) : Size{};
  const Size ctl = controlsSize(v, true);

  // The row keeps 14 clear at each side. In a field 440 wide that leaves 412; with only icon, text
  // and spacer there are two gaps of 12, so the text can have up to 412 - 38 - 24 = 350.
  RowLayout layout(row.minX() + 14, row.size.width - 28, 12);
  const auto iIcon = layout.fixed(38);
  // Title and subtitle share one column, so it asks for the wider of the two.
  const double ideal = std::max(b.width(v.title, titleFont), subtitle ? b.width(*subtitle, subtitleFont) : 0.0);
  const auto iText = layout.flexible(ideal);
  // Takes up whatever the text leaves over, which pushes button, countdown and controls to the
  // right end. Even at width 0 it counts as an item and costs one more gap of 12.
  layout.spacer(0);
  // `none` marks a part that was not added. It is no valid index, so layout.x() may be asked for
  // it only under the same condition that added the part.
  const auto iGlow = v.action ? layout.fixed(glow.width) : RowLayout::none;
  const auto iCount = countdown ? layout.fixed(countdownBox.width) : RowLayout::none;
  // The controls reach 6 into the right inset: they take 6 less room than they draw.
  const auto iCtl = ctl.width > 0 ? layout.fixed(ctl.width - 6) : RowLayout::none;
  // Positions and the text's final width exist only after this call; before it every x is 0 and
  // the text still has its ideal width.
  layout.solve();

  iconCircle(b, v, {{layout.x(iIcon), midY - 19}, {38, 38}});

  const double textWidth = layout.width(iText);
  const auto title = b.fit(v.title, titleFont, {textWidth, 1, 0.8, FieldTruncation::tail});
  std::optional<FieldFittedText> sub;
  // Without a band the subtitle may run over two lines; with one it stays on a single line. It
  // shrinks to 0.75 at the least before it is shortened.
  if (subtitle) sub = b.fit(*subtitle, subtitleFont, {textWidth, hasBand ? 1 : 2, 0.75, FieldTruncation::tail});
  // Title and subtitle are centred as one block with 2 between them, so the title alone sits
  // exactly in the middle when there is no subtitle.
  const double blockHeight = title.height + (sub ? 2 + sub->height : 0);
  const double top = midY - blockHeight / 2;
  b.text("title", title, {layout.x(iText), top}, FieldColor::ink);
  if (sub) b.text("subtitle", *sub, {layout.x(iText), top + title.height + 2}, FieldColor::muted);

  if (v.action) glowButton(b, *v.action, {{layout.x(iGlow), midY - glow.height / 2}, glow});
  if (countdown) {
    const double x = layout.x(iCount);
    const double y = midY - countdownBox.height / 2;
    const auto number = b.fit(countdown->number, numberFont, {1e9, 1, 1, FieldTruncation::tail});
    b.text("countdown.number", number, {x, y}, FieldColor::dorvText, FieldTextAlign::center, countdownBox.width);
    const auto unitText = b.fit(unit, unitFont, {1e9, 1, 1, FieldTruncation::tail});
    b.text("countdown.unit", unitText, {x, y + number.height - 3}, FieldColor::muted, FieldTextAlign::center,
           countdownBox.width);
  }
  if (ctl.width > 0) controls(b, v, true, {layout.x(iCtl), midY - ctl.height / 2});
}

}  // namespace

void wideField(FieldBuilder& b, const FieldInput& in) {
  const FieldContent& v = in.view;
  const Size size = in.size();
  shell(b, size, 24);

  // Filled from the input's values rather than with FieldSizeFacts::of, which would call the
  // band's closures again. The main row's height is worked out from these facts, so they must
  // describe the same state as the size of the field.
  FieldSizeFacts facts;
  facts.band = v.band.has_value();
  facts.away = in.away.has_value();
  facts.secondRow = in.targetLine;
  facts.queued = static_cast<int>(in.queue.size());

  double y = 0;
  if (!in.queue.empty()) {
    for (std::size_t i = 0; i < in.queue.size(); ++i) {
      // Rows are 26 high at a pitch of 30. Two entries sit at 8 and 38, their block is 70 high,
      // the separator lies at 70 and the main row begins at 71.
      queueRow(b, in.queue[i], {{12, 8 + 30.0 * static_cast<double>(i)}, {416, 26}});
    }
    y = queueBlockHeight(facts.queued);
    b.shape("separator", {{12, y}, {416, 1}}, FieldShape::rect, 0, FieldColor::line);
    y += 1;
  }
  const double main = wideMainRowHeight(facts);
  mainRow(b, in, {{0, y}, {size.width, main}});
  y += main;

  if (!v.band) return;
  const FieldBand& band = *v.band;
  // Away is asked first because `targetLine` is set in that case too. The row is capped at 54, the
  // height wideMainRowHeight leaves for it, so that it cannot run into the band row.
  if (in.away) {
    awayRow(b, *in.away, band.goBack, band.takeHere, {{12, y}, {416, std::min(54.0, awayRowHeight(b))}});
  } else if (in.targetLine) {
    targetRow(b, band.targetText(), band.pickTarget, band.number(), band.keys(), v.band && in.prefs.onlyClaudeCode(),
              {{12, y}, {416, 24}});
  }
  // Placed from the bottom edge, not from `y`: 34 high with 12 below it. In a field 112 high it
  // starts at 66, right where the main row ends.
  bandRow(b, band, in.prefs, {{12, size.height - 12 - 34}, {416, 34}});
}

// ---- The compact shapes ----

namespace {

// Shared by measuring and drawing, so the room reserved for a lock matches the badge that
// lockBadge adds.
const PaintedFont kLockFont = font(9, PaintedFontWeight::bold);

// A text of one line at its natural width, shortened when wider than `room`.
FieldFittedText oneLine(FieldBuilder& b, std::string_view text, const PaintedFont& f, double room,
                        FieldTruncation t = FieldTruncation::tail, double minScale = 1) {
  return b.fit(text, f, {room, 1, minScale, t});
}

// Measures the symbol itself, so callers pass only the corner. The tooltip is a button element
// without an action whose kind is then changed to tooltip.
void lockBadge(FieldBuilder& b, const std::string& id, Point topLeft, bool withTooltip) {
  const Size s = b.symbolSize("changes-prevent", kLockFont);
  b.symbol(id, "changes-prevent", kLockFont, FieldColor::warn, {topLeft, s});
  if (withTooltip) {
    b.button(id + ".tip", {topLeft, s}, FieldShape::rect, 0, core::T(kLockTooltip), nullptr).kind =
        FieldElementKind::tooltip;
  }
}

// A vertical stack of children of known heights, centred on `midX`; returns the top of each child.
std::vector<double> stackTops(const std::vector<double>& heights, double top, double spacing) {
  std::vector<double> tops;
  double y = top;
  for (const double h : heights) {
    tops.push_back(y);
    y += h + spacing;
  }
  return tops;
}

// Counts gaps only between children: {10, 38, 14} with spacing 3 gives 62 + 6 = 68. An empty list
// returns 0 before `size() - 1` could wrap around. Use the same spacing here and in stackTops, or
// the stack is no longer centred.
double stackHeight(const std::vector<double>& heights, double spacing) {
  double h = 0;
  for (const double x : heights) h += x;
  return heights.empty() ? 0 : h + spacing * static_cast<double>(heights.size() - 1);
}

}  // namespace

// Collects the heights of all parts, turns them into tops and then draws by walking through those
// tops with `i`. The conditions and their order must be the same in both halves; a part added to
// only one of them shifts everything after it.
void squareField(FieldBuilder& b, const FieldInput& in) {
  const FieldContent& v = in.view;
  const Size size = in.size();
  shell(b, size, 22);
  const double innerWidth = size.width - 16;
  const double midX = size.width / 2;
  const bool away = in.away.has_value();

  const PaintedFont titleFont = font(11.5, away ? PaintedFontWeight::bold : PaintedFontWeight::semibold);
  const bool lock = !away && in.prefs.onlyClaudeCode();
  const Size lockSize = lock ? b.symbolSize("changes-prevent", kLockFont) : Size{};
  // The lock stands beside the title, so its width and the gap of 3 come off the title's room
  // before the text is fitted.
  const auto title = oneLine(b, in.shortTitle, titleFont, innerWidth - (lock ? lockSize.width + 3 : 0));
  const PaintedFont destinationFont = font(9.5, PaintedFontWeight::semibold);
  std::optional<FieldFittedText> destinationHead;
  std::optional<FieldFittedText> destinationLabel;
  if (away) {
    destinationHead = oneLine(b, core::T("Text geht nach"), destinationFont, innerWidth);
    // Shortened in the middle, so both the beginning and the end of the destination's name stay
    // readable.
    destinationLabel = oneLine(b, withoutClaude(*in.away), destinationFont, innerWidth, FieldTruncation::middle);
  }
  std::optional<FieldFittedText> clockText;
  if (in.counting()) {
    clockText = oneLine(b, fieldClock(*in.remaining),
                        font(13, PaintedFontWeight::semibold, PaintedFontDesign::serif, true), innerWidth);
  }
  const Size switches = bandButtonsSize(v, false);

  // The leading 10 is an empty child that nothing is drawn into; it pushes the symbol down, and it
  // is why `i` starts at 1. Index 2 is the title row, read again below to centre title and lock on
  // each other.
  std::vector<double> heights = {10, 38, std::max(title.height, lockSize.height)};
  if (away) heights.push_back(destinationHead->height + destinationLabel->height);
  if (clockText) heights.push_back(clockText->height);
  if (v.band) heights.push_back(2 + switches.height);
  const double total = stackHeight(heights, 3);
  // Centres the stack between insets of 8. For a height of 140 and a total of 100 the first child
  // starts at 8 + (140 - 16 - 100) / 2 = 20. A total above 124 would start it higher than the
  // inset.
  const auto tops = stackTops(heights, 8 + (size.height - 16 - total) / 2, 3);

  std::size_t i = 1;
  const Box symbolBox{{midX - 19, tops[i++]}, {38, 38}};
  if (away) {
    warnCircle(b, symbolBox);
  } else {
    iconCircle(b, v, symbolBox);
  }
  const double titleTop = tops[i++];
  const double titleRowWidth = title.width + (lock ? 3 + lockSize.width : 0);
  const double titleX = midX - titleRowWidth / 2;
  const double titleMid = titleTop + heights[2] / 2;
  b.text("shortTitle", title, {titleX, titleMid - title.height / 2}, away ? FieldColor::warnText : FieldColor::ink);
  if (lock) lockBadge(b, "lock", {titleX + title.width + 3, titleMid - lockSize.height / 2}, true);
  if (away) {
    const double top = tops[i++];
    b.text("destination.head", *destinationHead, {midX - destinationHead->width / 2, top}, FieldColor::ink);
    b.text("destination.label", *destinationLabel, {midX - destinationLabel->width / 2, top + destinationHead->height},
           FieldColor::ink);
  }
  if (clockText) b.text("clock", *clockText, {midX - clockText->width / 2, tops[i++]}, FieldColor::dorvText);
  // The 2 added here is the one included in this child's height above, extra air over the
  // switches.
  if (v.band) bandButtons(b, v, in.prefs, false, {midX - switches.width / 2, tops[i++] + 2});

  const Size ctl = controlsSize(v, false);
  // Anchored 5 from the top and right edges and not part of the stack, so the controls take no
  // height from it.
  if (ctl.width > 0) controls(b, v, false, {size.width - 5 - ctl.width, 5});
}

// How much of the tall field's height its bottom group takes above the bottom inset: the switches with
// 6 above and below them, and the away or target button above those (as tallField draws them).
double tallBottomHeight(FieldBuilder& b, const FieldInput& in) {
  // Has to repeat the fonts, gaps and line limits with which tallField draws its bottom group. If
  // one side changes alone, the countdown is kept clear of a button of the wrong height.
  const FieldContent& v = in.view;
  const double inner = in.size().width - 20;
  double height = 0;
  if (v.band) height += 6 + bandButtonsSize(v, true).height + 6;
  if (in.away) {
    const Size arrow = b.symbolSize("go-previous", font(11, PaintedFontWeight::bold));
    const auto head = oneLine(b, core::T("Zurück zu"), font(9.5, PaintedFontWeight::semibold), inner);
    const auto label =
        oneLine(b, withoutClaude(*in.away), font(9.5, PaintedFontWeight::bold), inner - 8, FieldTruncation::tail, 0.7);
    height += 5 + arrow.height + 1 + head.height + 1 + label.height + 5;
  } else if (in.targetLine && v.band) {
    const Size scope = b.symbolSize("scope", font(11, PaintedFontWeight::semibold));
    const Size lockSize = in.prefs.onlyClaudeCode() ? b.symbolSize("changes-prevent", kLockFont) : Size{};
    const auto target = v.band->targetText();
    const auto label = b.fit(target ? withoutClaude(*target) : "Cursor", font(9.5, PaintedFontWeight::semibold),
                             {inner, 2, 1, FieldTruncation::tail});
    height += 5 + std::max(scope.height, lockSize.height) + 1 + label.height + 5;
  }
  return height;
}

void tallField(FieldBuilder& b, const FieldInput& in) {
  const FieldContent& v = in.view;
  const Size size = in.size();
  shell(b, size, 24);
  const double inner = size.width - 20;
  const double midX = size.width / 2;
  const bool away = in.away.has_value();

  // Top group: symbol (18 below the inset), title, countdown.
  std::optional<CountdownNumber> countdown;
  const PaintedFont numberFont = font(24, PaintedFontWeight::semibold, PaintedFontDesign::serif, true);
  const PaintedFont unitFont = font(10, PaintedFontWeight::regular);
  if (in.counting()) countdown = countdownNumber(*in.remaining);
  const PaintedFont titleFont = font(12.5, PaintedFontWeight::semibold, PaintedFontDesign::serif);
  // Two lines is only the first attempt; with a countdown the title may be fitted again below,
  // once the room is known.
  auto title = b.fit(in.shortTitle, titleFont, {inner, 2, 1, FieldTruncation::tail});
  std::optional<FieldFittedText> number;
  std::optional<FieldFittedText> unit;
  if (countdown) {
    number = oneLine(b, countdown->number, numberFont, inner, FieldTruncation::tail, 0.6);
    unit = oneLine(b, core::T(countdown->unitKey), unitFont, inner);
  }
  // The countdown must stay clear of the button at the bottom, whose height depends on the font: in a
  // font with tall lines the title gives up its second line first, then the gaps narrow. On one line the
  // title shrinks before it is shortened ("Du bist woanders" above the way back read "Du bist woa…").
  const double bottomTop = size.height - 8 - tallBottomHeight(b, in) - 2;
  double gap = 6;
  // Captures `title` and `gap` by reference, so each call measures the current state. The fixed
  // part is 8 + 18 + 38 = 64; with a gap of 6 on both sides of the title that makes 76 plus the
  // title and the countdown.
  const auto topEnd = [&] {
    double end = 8 + 18 + 38 + gap + title.height + gap;
    if (number) end += number->height - 2 + unit->height;
    return end;
  };
  if (number && topEnd() > bottomTop) title = b.fit(in.shortTitle, titleFont, {inner, 1, 0.75, FieldTruncation::tail});
  // Saves 8 in all, 4 on each side of the title. It is decided after the title was refitted, so
  // the gaps stay at 6 whenever one line was enough.
  if (number && topEnd() > bottomTop) gap = 2;
  double y = 8 + 18;
  const Box symbolBox{{midX - 19, y}, {38, 38}};
  if (away) {
    warnCircle(b, symbolBox);
  } else {
    iconCircle(b, v, symbolBox);
  }
  y += 38 + gap;
  b.text("shortTitle", title, {10, y}, away ? FieldColor::warnText : FieldColor::ink, FieldTextAlign::center, inner);
  y += title.height + gap;
  if (number) {
    b.text("countdown.number", *number, {10, y}, FieldColor::dorvText, FieldTextAlign::center, inner);
    b.text("countdown.unit", *unit, {10, y + number->height - 2}, FieldColor::muted, FieldTextAlign::center, inner);
  }

  // Bottom group, from the bottom up: switches with 6 below them, then the away or target button.
  double bottom = size.height - 8;
  // `bottom` is the lower edge of the next part and moves up as parts are placed. The second 6
  // keeps the switches apart from the button above; without a band that button sits directly on
  // the bottom inset.
  if (v.band) {
    const Size switches = bandButtonsSize(v, true);
    bottom -= 6 + switches.height;
    bandButtons(b, v, in.prefs, true, {midX - switches.width / 2, bottom});
    bottom -= 6;
  }
  if (away) {
    const PaintedFont symbolFont = font(11, PaintedFontWeight::bold);
    const Size arrow = b.symbolSize("go-previous", symbolFont);
    const auto head = oneLine(b, core::T("Zurück zu"), font(9.5, PaintedFontWeight::semibold), inner);
    const auto label =
        oneLine(b, withoutClaude(*in.away), font(9.5, PaintedFontWeight::bold), inner - 8, FieldTruncation::tail, 0.7);
    // The same sum as in tallBottomHeight: 5 above and below, 1 between arrow, head and label.
    // `ty` then walks down through these steps inside the box.
    const double h = 5 + arrow.height + 1 + head.height + 1 + label.height + 5;
    const Box box{{10, bottom - h}, {inner, h}};
    b.shape("away.background", box, FieldShape::roundedRect, 10, FieldColor::warnSoft, 1, FieldColor::warn, 1.5);
    double ty = box.minY() + 5;
    b.symbol("away.symbol", "go-previous", symbolFont, FieldColor::warnText, {{midX - arrow.width / 2, ty}, arrow});
    ty += arrow.height + 1;
    b.text("away.head", head, {10, ty}, FieldColor::warnText, FieldTextAlign::center, inner);
    ty += head.height + 1;
    // 4 further in than the box on both sides, hence 14 and `inner - 8`, the same width the label
    // was fitted to.
    b.text("away.label", label, {14, ty}, FieldColor::warnText, FieldTextAlign::center, inner - 8);
    b.button("away", box, FieldShape::roundedRect, 10,
             core::T("Du bist nicht mehr dort, wo die Aufnahme begann · Klick: zurück · Rechtsklick: Text hierher"),
             orNothing(v.band->goBack));
  } else if (in.targetLine) {
    const PaintedFont scopeFont = font(11, PaintedFontWeight::semibold);
    const Size scope = b.symbolSize("scope", scopeFont);
    const bool lock = in.prefs.onlyClaudeCode();
    const Size lockSize = lock ? b.symbolSize("changes-prevent", kLockFont) : Size{};
    const auto target = v.band->targetText();
    const std::string text = target ? withoutClaude(*target) : "Cursor";
    const auto label = b.fit(text, font(9.5, PaintedFontWeight::semibold), {inner, 2, 1, FieldTruncation::tail});
    // Scope symbol and lock share a line as high as the taller one, and each is centred in it.
    // `lockSize` is 0 without a lock, so the scope alone then sets the height.
    const double head = std::max(scope.height, lockSize.height);
    const double h = 5 + head + 1 + label.height + 5;
    const Box box{{10, bottom - h}, {inner, h}};
    b.shape("target.background", box, FieldShape::roundedRect, 10, FieldColor::card, 1, FieldColor::line, 1);
    const double headWidth = scope.width + (lock ? 3 + lockSize.width : 0);
    const double hx = midX - headWidth / 2;
    const double hy = box.minY() + 5;
    b.symbol("target.scope", "scope", scopeFont, FieldColor::dorv, {{hx, hy + (head - scope.height) / 2}, scope});
    // No tooltip of its own here, because the target button added below covers the whole box, lock
    // included.
    if (lock) lockBadge(b, "target.lock", {hx + scope.width + 3, hy + (head - lockSize.height) / 2}, false);
    b.text("target.label", label, {10, hy + head + 1}, FieldColor::ink, FieldTextAlign::center, inner);
    b.button("target", box, FieldShape::roundedRect, 10, core::T("Ziel ändern"), orNothing(v.band->pickTarget));
  }

  const Size ctl = controlsSize(v, false);
  if (ctl.width > 0) controls(b, v, false, {size.width - 5 - ctl.width, 5});
}

void pillField(FieldBuilder& b, const FieldInput& in) {
  const FieldContent& v = in.view;
  const Size size = in.size();
  shell(b, size, 17);
  const bool away = in.away.has_value();
  if (away) {
    b.shape("pill.warning", {{0, 0}, size}, FieldShape::capsule, size.height / 2, FieldColor::warnSoft, 1,
            FieldColor::warn, 1.5);
  }
  // Away uses a single line that names the destination itself, so the target line is left out even
  // though `targetLine` is set.
  const bool secondLine = !away && in.targetLine;
  const double inner = size.width - 24;

  // First line.
  const PaintedFont awayFont = font(11.5, PaintedFontWeight::bold);
  const PaintedFont titleFont = font(12, PaintedFontWeight::semibold);
  const PaintedFont warnFont = font(11, PaintedFontWeight::bold);
  const PaintedFont clockFont = font(12.5, PaintedFontWeight::semibold, PaintedFontDesign::standard, true);
  const PaintedFont expandFont = font(12, PaintedFontWeight::semibold);
  const Size warn = b.symbolSize("dialog-warning", warnFont);
  const Size expand = b.symbolSize("pan-down-circle", expandFont);
  // One lead text for both states; its font is chosen by the same condition, so measuring and
  // fitting use the same one.
  const std::string lead = away ? core::T("Woanders! Text geht nach ") + withoutClaude(*in.away) : in.shortTitle;
  const PaintedFont& leadFont = away ? awayFont : titleFont;
  std::optional<FieldFittedText> clockText;
  if (in.counting()) clockText = oneLine(b, fieldClock(*in.remaining), clockFont, 1e9);
  const bool pause = v.band && v.band->setPaused;

  // With insets of 12 a pill 230 wide has 206 for this row. Without clock and pause there are four
  // items and three gaps of 8, so the lead gets at most 206 - 9 - 24 = 173 less the expand
  // symbol's width.
  RowLayout row(12, inner, 8);
  const auto iMark = row.fixed(away ? warn.width : 9);
  const auto iLead = row.flexible(b.width(lead, leadFont));
  row.spacer(0);
  const auto iClock = clockText ? row.fixed(clockText->width) : RowLayout::none;
  const auto iPause = pause ? row.fixed(20) : RowLayout::none;
  const auto iExpand = row.fixed(expand.width);
  row.solve();

  const auto leadText =
      oneLine(b, lead, leadFont, row.width(iLead), away ? FieldTruncation::middle : FieldTruncation::tail);
  // The line is as high as its tallest part, and absent parts count as 0. Everything on it is then
  // centred on `mid1`.
  const double line1 = std::max({leadText.height, away ? warn.height : 9.0, expand.height, pause ? 20.0 : 0.0,
                                 clockText ? clockText->height : 0.0});
  const PaintedFont scopeFont = font(10, PaintedFontWeight::semibold);
  const PaintedFont targetFont = font(11, PaintedFontWeight::medium);
  const double line2 = secondLine ? std::max(b.lineHeight(targetFont), b.symbolSize("scope", scopeFont).height) : 0;
  const double total = line1 + (secondLine ? 3 + line2 : 0);
  // Both lines are centred as one block. With lines of 20 and 14 in a pill 52 high the total is
  // 37, so `top` is 7.5, the first middle 17.5 and the second 37.5.
  const double top = (size.height - total) / 2;
  const double mid1 = top + line1 / 2;

  if (away) {
    b.symbol("pill.warn", "dialog-warning", warnFont, FieldColor::warn, {{row.x(iMark), mid1 - warn.height / 2}, warn});
  } else {
    b.shape("pill.dot", {{row.x(iMark), mid1 - 4.5}, {9, 9}}, FieldShape::circle, 4.5, FieldColor::tint);
  }
  b.text(away ? "pill.away" : "shortTitle", leadText, {row.x(iLead), mid1 - leadText.height / 2},
         away ? FieldColor::warnText : FieldColor::ink);
  if (clockText) b.text("clock", *clockText, {row.x(iClock), mid1 - clockText->height / 2}, FieldColor::dorvText);
  if (pause) {
    const bool paused = v.band->isPaused();
    const Box box{{row.x(iPause), mid1 - 10}, {20, 20}};
    b.shape("pill.pause.circle", box, FieldShape::circle, 10, paused ? FieldColor::warnSoft : FieldColor::clear);
    b.symbol("pill.pause.symbol", paused ? "media-playback-start" : "media-playback-pause",
             font(10, PaintedFontWeight::bold), paused ? FieldColor::warnText : FieldColor::muted, box);
    // The action keeps its own copy of the setter and of the state that was drawn, so a click asks
    // for the opposite of what the button showed and needs nothing from the band afterwards.
    FieldElement& button = b.button(
        "pill.pause", box, FieldShape::circle, 10,
        core::T(paused ? "Pausiert: nur kopieren · Klick: doch einfügen" : "Pausieren: nicht einfügen, nur kopieren"),
        [set = v.band->setPaused, paused] { set(!paused); });
    button.on = paused;
  }
  b.symbol("pill.expand", "pan-down-circle", expandFont, FieldColor::muted,
           {{row.x(iExpand), mid1 - expand.height / 2}, expand});

  if (!secondLine) return;
  const double mid2 = top + line1 + 3 + line2 / 2;
  const Size scope = b.symbolSize("scope", scopeFont);
  const bool lock = in.prefs.onlyClaudeCode();
  const Size lockSize = lock ? b.symbolSize("changes-prevent", kLockFont) : Size{};
  const auto target = v.band->targetText();
  const std::string text = target ? withoutClaude(*target) : core::T("Wo der Cursor gerade blinkt");
  // Starts 1 further right than the first line but ends at the same right edge, as the width is 1
  // less. There is no spacer, so the lock follows the text directly, 5 behind it.
  RowLayout row2(13, inner - 1, 5);
  const auto iScope = row2.fixed(scope.width);
  const auto iText = row2.flexible(b.width(text, targetFont));
  const auto iLock = lock ? row2.fixed(lockSize.width) : RowLayout::none;
  row2.solve();
  b.symbol("pill.scope", "scope", scopeFont, FieldColor::dorv, {{row2.x(iScope), mid2 - scope.height / 2}, scope});
  const auto targetText = oneLine(b, text, targetFont, row2.width(iText), FieldTruncation::middle);
  b.text("pill.target", targetText, {row2.x(iText), mid2 - targetText.height / 2}, FieldColor::muted);
  if (lock) lockBadge(b, "pill.lock", {row2.x(iLock), mid2 - lockSize.height / 2}, true);
}

}  // namespace quindle::app::fieldparts
