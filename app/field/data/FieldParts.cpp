/*
 * Draws the field's parts, from single key caps and switches up to whole rows, by appending
 * elements to one shared list. Positions are reckoned from the top left with y growing downwards;
 * describeField() flips every frame once at the end, so nothing here may flip on its own. A
 * clickable part appends what is seen and an undrawn button over the same area, and a part that
 * can be dimmed remembers the element count it started from. The size functions repeat the
 * arithmetic of the drawing functions so that space can be reserved beforehand, which means a
 * padding or gap changed in one must change in the other.
 */
#include "app/field/data/FieldParts.h"

#include <algorithm>
#include <utility>

#include "app/base/KeyNames.h"
#include "app/field/data/FieldRowLayout.h"
#include "app/field/data/FieldTexts.h"
#include "core/L10n.h"

namespace quindle::app::fieldparts {

PaintedFont font(double size, PaintedFontWeight weight, PaintedFontDesign design, bool monospacedDigits) {
  return {size, weight, design, monospacedDigits};
}

// Like the other builder methods, returns a reference into the element vector. The next append may
// move the vector's contents, so a caller must finish with the reference before it adds anything
// else.
FieldElement& FieldBuilder::shape(std::string id, Box box, FieldShape shape, double radius, FieldColor fill,
                                  double fillOpacity, FieldColor stroke, double lineWidth, double strokeOpacity) {
  FieldElement e;
  e.kind = FieldElementKind::shape;
  e.id = std::move(id);
  e.frame = box;
  e.shape = shape;
  e.cornerRadius = radius;
  e.fill = fill;
  e.fillOpacity = fillOpacity;
  e.stroke = stroke;
  e.lineWidth = lineWidth;
  e.strokeOpacity = strokeOpacity;
  return out_.emplace_back(std::move(e));
}

FieldElement& FieldBuilder::text(std::string id, const FieldFittedText& fitted, Point at, FieldColor color,
                                 FieldTextAlign align, double width) {
  FieldElement e;
  e.kind = FieldElementKind::text;
  e.id = std::move(id);
  // A centred text gets a frame of the asked width, but never one narrower than the text itself; a
  // leading text ignores `width`.
  const double w = align == FieldTextAlign::center ? std::max(width, fitted.width) : fitted.width;
  e.frame = {at, {w, fitted.height}};
  for (const auto& line : fitted.lines) e.lines.push_back({{line, color}});
  e.font = fitted.font;
  e.scale = fitted.scale;
  e.truncated = fitted.truncated;
  e.color = color;
  e.align = align;
  return out_.emplace_back(std::move(e));
}

FieldElement& FieldBuilder::runs(std::string id, std::vector<FieldTextRun> runs, const PaintedFont& font, Point at,
                                 bool truncated) {
  FieldElement e;
  e.kind = FieldElementKind::text;
  e.id = std::move(id);
  double w = 0;
  for (const auto& r : runs) w += m_.width(r.text, font);
  e.frame = {at, {w, m_.lineHeight(font)}};
  // The colour has to be read before the next line moves the runs away. An empty list still gives
  // an element, with no width and the ink colour.
  e.color = runs.empty() ? FieldColor::ink : runs.front().color;
  e.lines.push_back(std::move(runs));
  e.font = font;
  e.truncated = truncated;
  return out_.emplace_back(std::move(e));
}

FieldElement& FieldBuilder::symbol(std::string id, std::string_view name, const PaintedFont& font, FieldColor color,
                                   Box box) {
  FieldElement e;
  e.kind = FieldElementKind::symbol;
  e.id = std::move(id);
  const Size s = m_.symbolSize(name, font);
  // The frame is the symbol's own size, centred in the box, not the box. With FixedWidthMeasurer a
  // 10.5 font gives a square of 12.6, which stands 6.7 in from each side of a box of 26.
  e.frame = {{box.midX() - s.width / 2, box.midY() - s.height / 2}, s};
  e.symbol = std::string(name);
  e.font = font;
  e.color = color;
  return out_.emplace_back(std::move(e));
}

FieldElement& FieldBuilder::button(std::string id, Box box, FieldShape shape, double radius, std::string tooltip,
                                   std::function<void()> action, bool enabled) {
  FieldElement e;
  e.kind = FieldElementKind::button;
  e.id = std::move(id);
  e.frame = box;
  e.shape = shape;
  e.cornerRadius = radius;
  e.tooltip = std::move(tooltip);
  e.action = std::move(action);
  e.enabled = enabled;
  return out_.emplace_back(std::move(e));
}

// Multiplies rather than sets, so an element that already had an opacity of its own keeps its
// proportion: 0.85 faded by 0.4 becomes 0.34. Only elements from index `from` onwards change,
// which is why callers take count() before they append.
void FieldBuilder::fade(std::size_t from, double opacity) {
  for (std::size_t i = from; i < out_.size(); ++i) out_[i].opacity *= opacity;
}

namespace {

const PaintedFont kKeycapFont = font(10, PaintedFontWeight::medium, PaintedFontDesign::rounded);
const PaintedFont kBandFont = font(12, PaintedFontWeight::semibold);

// A one-line text at its natural width, vertically centred on `midY`.
FieldElement& lineAt(FieldBuilder& b, std::string id, const FieldFittedText& t, double x, double midY,
                     FieldColor color) {
  return b.text(std::move(id), t, {x, midY - t.height / 2}, color);
}

FieldFittedText natural(FieldBuilder& b, std::string_view text, const PaintedFont& f) {
  // The width is practically unlimited and the smallest scale is 1, so the text is neither shrunk
  // nor cut. It is for pieces whose measured width then decides the layout.
  return b.fit(text, f, {1e9, 1, 1, FieldTruncation::tail});
}

}  // namespace

Size keycapSize(FieldBuilder& b, std::string_view text) {
  // The 8 is the padding of 4 on either side that keycap() puts around the text.
  return {b.width(text, kKeycapFont) + 8, b.lineHeight(kKeycapFont) + 3};
}

void keycap(FieldBuilder& b, const std::string& id, std::string_view text, Point at) {
  const Size s = keycapSize(b, text);
  b.shape(id, {at, s}, FieldShape::roundedRect, 4, FieldColor::card, 1, FieldColor::line2, 1);
  lineAt(b, id + ".text", natural(b, text, kKeycapFont), at.x + 4, at.y + s.height / 2, FieldColor::muted);
}

void miniToggle(FieldBuilder& b, const std::string& id, bool on, Point at) {
  b.shape(id, {at, {30, 18}}, FieldShape::capsule, 9, on ? FieldColor::dorv : FieldColor::line);
  // The knob keeps a margin of 2 at both ends: off it starts at 2, on at 30 − 14 − 2 = 14. This is
  // only a picture; the click belongs to the button of the part around it.
  b.shape(id + ".knob", {{at.x + (on ? 14.0 : 2.0), at.y + 2}, {14, 14}}, FieldShape::circle, 7,
          on ? FieldColor::toggleKnob : FieldColor::white);
}

void iconCircle(FieldBuilder& b, const FieldContent& view, Box box) {
  b.shape("icon.circle", box, FieldShape::circle, box.size.width / 2, FieldColor::tint, 0.14);
  if (view.icon.starts_with("edit-paste")) {
    FieldElement& ring = b.shape("icon.ring", box, FieldShape::circle, box.size.width / 2, FieldColor::clear, 1,
                                 FieldColor::tint, 1.2, 0.7);
    ring.dash = {3, 2.5};
  }
  if (view.icon == "fn") {
    // The letters of the hold key, in its Linux name, shrunk to stay inside the disc.
    const auto t = b.fit(KeyNames::holdKeyCap(), font(13, PaintedFontWeight::bold, PaintedFontDesign::rounded),
                         {box.size.width - 4, 1, 0.6, FieldTruncation::tail});
    // Centred by hand, since the point given is the text's top left corner. The fit above leaves 2
    // free on either side of the disc and may shrink the 13 point font to 0.6 of it, 7.8, before
    // it cuts the text.
    b.text("icon.fn", t, {box.midX() - t.width / 2, box.midY() - t.height / 2}, FieldColor::tint);
  } else {
    b.symbol("icon.symbol", view.icon, font(15, PaintedFontWeight::semibold), FieldColor::tint, box);
  }
}

void warnCircle(FieldBuilder& b, Box box) {
  b.shape("warn.circle", box, FieldShape::circle, box.size.width / 2, FieldColor::warnSoft, 1, FieldColor::warn, 1.5);
  b.symbol("warn.symbol", "dialog-warning", font(16, PaintedFontWeight::bold), FieldColor::warn, box);
}

namespace {

struct Control {
  const char* id;
  const char* symbol;
  const char* help;
  const std::function<void()>* action;
};

// The one place that decides which controls exist, so that controlsSize() and controls() agree on
// their number and order. Each entry points to a callback inside `view`, so the list must not
// outlive it. A control without a callback is left out, and the app button appears only in the
// vertical arrangement.
std::vector<Control> shownControls(const FieldContent& view, bool vertical) {
  std::vector<Control> shown;
  if (view.onClose) shown.push_back({"close", "xmark", "Feld ausblenden", &view.onClose});
  if (view.onMinimize) {
    shown.push_back(
        {"minimize", "minus", "Zur schmalen Leiste minimieren (Rechtsklick: andere Form)", &view.onMinimize});
  }
  if (vertical && view.onOpenApp)
    shown.push_back({"openApp", "application-window", "Quindle-Fenster öffnen", &view.onOpenApp});
  return shown;
}

}  // namespace

Size controlsSize(const FieldContent& view, bool vertical) {
  const auto n = static_cast<double>(shownControls(view, vertical).size());
  // Without this an empty set would get a length of −1 from the n − 1 gaps.
  if (n == 0) return {0, 0};
  // Controls are 20 × 18 with a gap of 1, which matches the steps of 19 and 21 in controls().
  // Three in a column need 18 · 3 + 2 = 56, two in a row 20 · 2 + 1 = 41.
  return vertical ? Size{20, 18 * n + (n - 1)} : Size{20 * n + (n - 1), 18};
}

void controls(FieldBuilder& b, const FieldContent& view, bool vertical, Point topLeft) {
  Point at = topLeft;
  for (const Control& c : shownControls(view, vertical)) {
    const Box box{at, {20, 18}};
    FieldElement& button = b.button(c.id, box, FieldShape::roundedRect, 5, core::T(c.help), *c.action);
    // Set before the symbol is appended, because that append may leave `button` dangling.
    button.hoverHighlight = true;
    FieldElement& glyph =
        b.symbol(std::string(c.id) + ".symbol", c.symbol, font(9.5, PaintedFontWeight::bold), FieldColor::muted, box);
    glyph.opacity = 0.85;
    if (vertical) {
      at.y += 19;
    } else {
      at.x += 21;
    }
  }
}

// `on` has three meanings. Absent makes a plain command: a glyph in the rec colour on the card,
// and no switch state for assistive technology. True fills the circle with `tintOn` under a white
// glyph, and false shows a muted glyph on the card. The opacity is applied last and covers the
// circle, the glyph and the button alike, but it does not disable anything; that is what `enabled`
// is for.
void miniButton(FieldBuilder& b, const std::string& id, std::string_view symbol, std::optional<bool> on,
                FieldColor tintOn, std::string tooltip, std::function<void()> action, Point topLeft, bool enabled,
                double opacity) {
  const std::size_t first = b.count();
  const Box box{topLeft, {26, 26}};
  const FieldColor fill = on.value_or(false) ? tintOn : FieldColor::card;
  const FieldColor glyph = !on ? FieldColor::rec : *on ? FieldColor::white : FieldColor::muted;
  b.shape(id + ".circle", box, FieldShape::circle, 13, fill, 1, FieldColor::line, 1);
  b.symbol(id + ".symbol", symbol, font(10.5, PaintedFontWeight::bold), glyph, box);
  FieldElement& button = b.button(id, box, FieldShape::circle, 13, std::move(tooltip), std::move(action), enabled);
  button.on = on;
  b.fade(first, opacity);
}

Size bandButtonsSize(const FieldContent& view, bool vertical) {
  if (!view.band) return {0, 0};
  // Three buttons of 26 with two gaps: 78 + 16 = 94 in a column, 78 + 12 = 90 in a row. The gaps
  // must match `step` in bandButtons().
  return vertical ? Size{26, 26 * 3 + 8 * 2} : Size{26 * 3 + 6 * 2, 26};
}

void bandButtons(FieldBuilder& b, const FieldContent& view, const FieldPrefs& prefs, bool vertical, Point topLeft) {
  if (!view.band) return;
  const FieldBand& band = *view.band;
  const bool insert = band.insertOn();
  // Enter only makes sense after a paste, so it is shown as off while inserting is off, even if
  // the preference is on. The preference itself is left alone and shows again once inserting is
  // back on.
  const bool enter = prefs.pressEnter() && insert;
  const double step = 26 + (vertical ? 8.0 : 6.0);
  auto at = [&](int i) {
    return vertical ? Point{topLeft.x, topLeft.y + step * i} : Point{topLeft.x + step * i, topLeft.y};
  };
  // The first place holds one of two switches: pausing this text when the band can be paused,
  // otherwise the paste switch. Either way three buttons are drawn, as bandButtonsSize() assumes.
  if (band.setPaused) {
    const bool paused = band.isPaused();
    miniButton(
        b, "switch.pause", paused ? "media-playback-start" : "media-playback-pause", paused, FieldColor::warn,
        core::T(paused ? "Pausiert: dieser Text wird nur kopiert · Klick: doch einfügen"
                       : "Pausieren: dieser Text wird nicht eingefügt und nicht abgeschickt, nur kopiert"),
        [set = band.setPaused, paused] { set(!paused); }, at(0), true, 1);
  } else {
    miniButton(
        b, "switch.paste", "insert-text", insert, FieldColor::dorv,
        core::T(
            core::LS(insert ? "Einfügen an · %1+V während der Aufnahme" : "Einfügen aus · %1+V während der Aufnahme",
                     KeyNames::holdKeyName())),
        [set = band.setInsert, insert] { set(!insert); }, at(0), true, 1);
  }
  // Unlike the first switch, which sends the opposite of the state drawn, this one reads the
  // preference again at the click. It can have changed since the drawing, and `enter` is not the
  // preference alone but also depends on inserting. While inserting is off the button is dimmed
  // and disabled.
  miniButton(
      b, "switch.enter", "return", enter, FieldColor::dorv,
      core::T(core::LS(enter ? "Enter an · %1+Enter beendet die Aufnahme und schickt ab"
                             : "Enter aus · %1+Enter beendet die Aufnahme und schickt ab",
                       KeyNames::holdKeyName())),
      [set = band.setEnter, read = prefs.pressEnter] { set(!read()); }, at(1), insert, insert ? 1.0 : 0.4);
  miniButton(b, "switch.cancel", "xmark", std::nullopt, FieldColor::dorv, core::T("Abbrechen (Esc)"), band.onCancel,
             at(2), true, 1);
}

// ---- Band row ----

namespace {

// One band button: the content centred in the part, the text giving way when short of room.
struct PartContent {
  std::optional<std::string> keycapText;  // a key cap instead of the symbol
  // Needed whenever there is no keycapText, since the symbol is then measured and drawn by this
  // name.
  const char* symbol = nullptr;
  PaintedFont symbolFont;
  FieldColor symbolColor = FieldColor::ink;
  std::string text;
  // Set at most one of the switch and the trailing cap: the width counts only the switch when both
  // are there, and both would be drawn at the same x.
  std::optional<bool> toggle;              // a switch picture after the text
  std::optional<std::string> trailingCap;  // a key cap after the text
};

// The part's width with its whole text, `inset` on either side: what bandPart lays out.
double partNeed(FieldBuilder& b, const PartContent& c, double inset) {
  const Size lead = c.keycapText ? keycapSize(b, *c.keycapText) : b.symbolSize(c.symbol, c.symbolFont);
  const Size trail = c.toggle ? Size{30, 18} : c.trailingCap ? keycapSize(b, *c.trailingCap) : Size{};
  // Sums the same pieces as bandPart(): both insets, the gaps of 6 and 8, the leading and trailing
  // pictures and the text. Rounding up and adding 1 keeps a fraction of a point from cutting the
  // text. With FixedWidthMeasurer, "Enter" with an 11 point symbol, a switch and insets of 12
  // needs 24 + 13.2 + 14 + 30 + 33 = 114.2, so 115 + 1 = 116.
  return std::ceil(2 * inset + lead.width + 6 + 8 + trail.width + b.width(c.text, kBandFont)) + 1;
}

void bandPart(FieldBuilder& b, const std::string& id, const PartContent& c, Box part, std::string tooltip,
              std::function<void()> action, bool enabled, double opacity, double inset = 12) {
  const std::size_t first = b.count();
  b.shape(id + ".background", part, FieldShape::capsule, part.size.height / 2, FieldColor::card, 1, FieldColor::line,
          1);
  const double midY = part.midY();
  const Size lead = c.keycapText ? keycapSize(b, *c.keycapText) : b.symbolSize(c.symbol, c.symbolFont);
  const Size trail = c.toggle ? Size{30, 18} : c.trailingCap ? keycapSize(b, *c.trailingCap) : Size{};
  const double fixed = lead.width + 6 + 8 + trail.width;
  const double room = std::max(0.0, part.size.width - 2 * inset - fixed);
  const auto text = b.fit(c.text, kBandFont, {room, 1, 1, FieldTruncation::tail});
  const double total = fixed + text.width;
  // Centres the content but never starts nearer to the edge than the inset. In a part 116 wide,
  // content of 90.2 starts at 12.9. If the text had to be cut to fill the room, the inset decides
  // instead.
  double x = part.minX() + std::max(inset, (part.size.width - total) / 2);
  if (c.keycapText) {
    keycap(b, id + ".keycap", *c.keycapText, {x, midY - lead.height / 2});
  } else {
    b.symbol(id + ".symbol", c.symbol, c.symbolFont, c.symbolColor, {{x, midY - lead.height / 2}, lead});
  }
  x += lead.width + 6;
  lineAt(b, id + ".text", text, x, midY, FieldColor::ink);
  x += text.width + 8;
  if (c.toggle) miniToggle(b, id + ".toggle", *c.toggle, {x, midY - 9});
  if (c.trailingCap) keycap(b, id + ".keycap", *c.trailingCap, {x, midY - trail.height / 2});
  FieldElement& button =
      b.button(id, part, FieldShape::capsule, part.size.height / 2, std::move(tooltip), std::move(action), enabled);
  button.on = c.toggle;
  b.fade(first, opacity);
}

}  // namespace

void bandRow(FieldBuilder& b, const FieldBand& band, const FieldPrefs& prefs, Box box) {
  const bool insertOn = band.insertOn();
  const bool keys = band.keys();
  const bool pressEnter = prefs.pressEnter();
  std::array<double, 3> widths = FieldContent::partWidths;
  double inset = 12;
  double gap = 8;
  double x = box.minX();
  // Each call moves x on by one part, so it must be called once per part, from left to right. It
  // reads the widths and the gap by reference and may be used only after the adjustments below
  // have settled them.
  auto part = [&](std::size_t i) {
    const Box p{{x, box.minY()}, {widths[i], 34}};
    x += widths[i] + gap;
    return p;
  };

  PartContent paste;
  if (keys) {
    paste.keycapText = KeyNames::holdKeyCap("V");
  } else {
    paste.symbol = "insert-text";
    paste.symbolFont = font(11, PaintedFontWeight::semibold);
  }
  paste.text = core::T("Einfügen");
  paste.toggle = insertOn;

  PartContent enter;
  enter.symbol = "return";
  enter.symbolFont = font(11, PaintedFontWeight::semibold);
  enter.text = core::T("Enter");
  enter.toggle = insertOn && pressEnter;

  PartContent cancel;
  cancel.symbol = "xmark";
  cancel.symbolFont = font(11, PaintedFontWeight::bold);
  cancel.symbolColor = FieldColor::rec;
  cancel.text = core::T("Abbrechen");
  cancel.trailingCap = KeyNames::escapeCap();

  // A part whose content is wider than its share (the hold key's cap before "Einfügen" while the keys are
  // live, a wide font) takes room from the parts that have some to spare; the row keeps its width. When
  // the three need more than the row has, the parts' insets and the gaps between them narrow first.
  std::array<double, 3> needs = {partNeed(b, paste, inset), partNeed(b, enter, inset), partNeed(b, cancel, inset)};
  // The shares add up to 142 + 116 + 142 = 400, and two gaps of 8 make the row 416 wide. In the
  // narrow form the gaps take 8 and the parts 408, again 416, while each need falls by 8 because
  // its two insets lose 4 each. The needs therefore have to be measured again.
  if (needs[0] + needs[1] + needs[2] > widths[0] + widths[1] + widths[2]) {
    inset = 8;
    gap = 4;
    widths[1] += 8;  // what the two narrower gaps leave
    needs = {partNeed(b, paste, inset), partNeed(b, enter, inset), partNeed(b, cancel, inset)};
  }
  double short_ = 0;
  double spare = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    short_ += std::max(0.0, needs[i] - widths[i]);
    spare += std::max(0.0, widths[i] - needs[i]);
  }
  // Moves room from the wide parts to the short ones in proportion, so the sum stays the same.
  // With needs of 150, 110 and 130 against 142, 116 and 142, 8 is missing and 6 + 12 = 18 is
  // spare: the first part grows to 150, the others shrink to about 113.3 and 136.7, and the total
  // is still 400. If less is spare than missing, all of it is moved and bandPart() cuts the texts
  // that are still too long. The test also keeps both divisions away from zero.
  if (short_ > 0 && spare > 0) {
    const double moved = std::min(short_, spare);
    for (std::size_t i = 0; i < 3; ++i) {
      if (needs[i] > widths[i]) {
        widths[i] += (needs[i] - widths[i]) * moved / short_;
      } else {
        widths[i] -= (widths[i] - needs[i]) * moved / spare;
      }
    }
  }

  bandPart(
      b, "band.paste", paste, part(0), core::T("Fertigen Text automatisch an der Cursor-Stelle einfügen"),
      [set = band.setInsert, insertOn] { set(!insertOn); }, true, 1, inset);
  bandPart(
      b, "band.enter", enter, part(1),
      core::T(insertOn ? "Nach dem Einfügen Enter drücken" : "Geht nur zusammen mit «Einfügen»"),
      [set = band.setEnter, read = prefs.pressEnter] { set(!read()); }, insertOn, insertOn ? 1.0 : 0.4, inset);
  bandPart(b, "band.cancel", cancel, part(2), core::T("Aufnahme oder Text verwerfen, nichts wird eingefügt (Esc)"),
           band.onCancel, true, 1, inset);
}

// ---- Target, away and queue rows ----

namespace {

const PaintedFont kRowFont = font(12, PaintedFontWeight::semibold);
const PaintedFont kChevronFont = font(9, PaintedFontWeight::bold);

// The lock badge of the target row: symbol and text on a warning capsule, with its own tooltip.
Size badgeSize(FieldBuilder& b) {
  const PaintedFont f = font(10.5, PaintedFontWeight::bold);
  // 6 of padding on either side make the 12, and 3 lies between lock and text, as badge() places
  // them.
  return {b.symbolSize("changes-prevent", kChevronFont).width + 3 + b.width(core::T("nur Claude Code"), f) + 12, 16};
}

void badge(FieldBuilder& b, Box box) {
  const PaintedFont f = font(10.5, PaintedFontWeight::bold);
  b.shape("target.badge", box, FieldShape::capsule, 8, FieldColor::warnSoft);
  const Size lock = b.symbolSize("changes-prevent", kChevronFont);
  b.symbol("target.badge.lock", "changes-prevent", kChevronFont, FieldColor::warnText,
           {{box.minX() + 6, box.midY() - lock.height / 2}, lock});
  lineAt(b, "target.badge.text", natural(b, core::T("nur Claude Code"), f), box.minX() + 6 + lock.width + 3, box.midY(),
         FieldColor::warnText);
  // Made as a button to reuse its setup, then turned into a tooltip area. buttonAt() looks only
  // for buttons, so a click on the badge reaches the "target" button beneath it and still opens
  // the choice.
  b.button("target.badge.tip", box, FieldShape::capsule, 8,
           core::T("Eingefügt wird nur in die Claude-App und ins Terminal, sonst nur kopiert"), nullptr)
      .kind = FieldElementKind::tooltip;
}

}  // namespace

void targetRow(FieldBuilder& b, std::optional<std::string> label, std::function<void()> pick, std::optional<int> number,
               bool keys, bool onlyClaudeCode, Box box) {
  b.shape("target.background", box, FieldShape::capsule, box.size.height / 2, FieldColor::card, 1, FieldColor::line, 1);
  b.button("target", box, FieldShape::capsule, box.size.height / 2, core::T("Wählen, in welche Sitzung der Text kommt"),
           orNothing(std::move(pick)));
  const double midY = box.midY();
  const PaintedFont scopeFont = font(11, PaintedFontWeight::semibold);
  const Size scope = b.symbolSize("scope", scopeFont);
  const auto prefix = natural(b, number ? core::T(core::LS("Ziel Aufnahme %1:", *number)) : core::T("Ziel:"), kRowFont);
  const std::string labelText = label ? *label : core::T("wo der Cursor gerade blinkt");
  const auto change = natural(b, core::T("ändern"), kRowFont);
  const Size chevron = b.symbolSize("pan-down", kChevronFont);
  const Size badgeBox = onlyClaudeCode ? badgeSize(b) : Size{};
  const std::string cap = KeyNames::holdKeyCap("D");
  const Size capBox = keys ? keycapSize(b, cap) : Size{};

  // The row is worked out in two passes: first the widths are entered, then solve() runs, and only
  // after that are positions read. The label is the one flexible entry, so it is the text that
  // gives way when the badge, the key cap or a long prefix takes room; that is why it is fitted
  // again below to the width it was given. The indexes of the badge and the key cap are `none`
  // when these are absent and must be used only under the same conditions.
  RowLayout row(box.minX() + 12, box.size.width - 24, 6);
  const auto iScope = row.fixed(scope.width);
  const auto iPrefix = row.fixed(prefix.width);
  const auto iLabel = row.flexible(b.width(labelText, kRowFont));
  row.spacer(4);
  const auto iBadge = onlyClaudeCode ? row.fixed(badgeBox.width) : RowLayout::none;
  const auto iCap = keys ? row.fixed(capBox.width) : RowLayout::none;
  const auto iChange = row.fixed(change.width);
  const auto iChevron = row.fixed(chevron.width);
  row.solve();

  b.symbol("target.scope", "scope", scopeFont, FieldColor::dorv, {{row.x(iScope), midY - scope.height / 2}, scope});
  lineAt(b, "target.prefix", prefix, row.x(iPrefix), midY, FieldColor::muted);
  lineAt(b, "target.label", b.fit(labelText, kRowFont, {row.width(iLabel), 1, 1, FieldTruncation::middle}),
         row.x(iLabel), midY, FieldColor::ink);
  if (onlyClaudeCode) badge(b, {{row.x(iBadge), midY - 8}, badgeBox});
  if (keys) keycap(b, "target.keycap", cap, {row.x(iCap), midY - capBox.height / 2});
  lineAt(b, "target.change", change, row.x(iChange), midY, FieldColor::dorvText);
  b.symbol("target.chevron", "pan-down", kChevronFont, FieldColor::dorvText,
           {{row.x(iChevron), midY - chevron.height / 2}, chevron});
}

namespace {

const PaintedFont kAwayFont = font(12, PaintedFontWeight::bold);
const PaintedFont kAwaySymbolFont = font(13, PaintedFontWeight::bold);
const PaintedFont kSmallFont = font(11, PaintedFontWeight::bold);
const PaintedFont kSmallSymbolFont = font(9.5, PaintedFontWeight::bold);

double awayFirstLineHeight(FieldBuilder& b) {
  return std::max(b.lineHeight(kAwayFont), b.symbolSize("dialog-warning", kAwaySymbolFont).height);
}

// Width of a small capsule button with this title.
double smallWidth(FieldBuilder& b, std::string_view symbol, std::string_view title) {
  // The paddings and the gap of 4 must match small(), which takes them off again to find the room
  // for the title. A box of this width shows the title whole, a narrower one cuts it in the
  // middle.
  return 9 + b.symbolSize(symbol, kSmallSymbolFont).width + 4 + b.width(title, kSmallFont) + 9;
}

void small(FieldBuilder& b, const std::string& id, std::string_view symbol, std::string_view title, std::string tooltip,
           std::function<void()> action, Box box) {
  b.shape(id + ".background", box, FieldShape::capsule, 10, FieldColor::card, 1, FieldColor::warn, 1, 0.6);
  const Size s = b.symbolSize(symbol, kSmallSymbolFont);
  b.symbol(id + ".symbol", symbol, kSmallSymbolFont, FieldColor::ink, {{box.minX() + 9, box.midY() - s.height / 2}, s});
  const double room = std::max(0.0, box.size.width - 18 - s.width - 4);
  lineAt(b, id + ".text", b.fit(title, kSmallFont, {room, 1, 1, FieldTruncation::middle}), box.minX() + 9 + s.width + 4,
         box.midY(), FieldColor::ink);
  b.button(id, box, FieldShape::capsule, 10, std::move(tooltip), orNothing(std::move(action)));
}

// Middle truncation of a text made of coloured runs: the cut keeps each kept character's colour, and the
// ellipsis takes the colour of the character it replaces first.
std::vector<FieldTextRun> truncateRuns(FieldBuilder& b, const std::vector<FieldTextRun>& runs, const PaintedFont& f,
                                       double room, bool& truncated) {
  std::string whole;
  for (const auto& r : runs) whole += r.text;
  // The runs are joined and cut as one text, so that the cut falls where it would in a text of one
  // colour. The pieces are then matched back to their runs by byte offsets.
  const std::string cut = truncateText(whole, f, room, FieldTruncation::middle, b.measurer());
  truncated = cut != whole;
  if (!truncated) return runs;
  const std::string_view ellipsis = "…";
  const std::size_t at = cut.find(ellipsis);
  // This relies on the cut text being a start of the whole, one ellipsis and an end of the whole.
  // For "abc" in one colour and "defgh" in another, cut to "ab…gh", the sizes are 8 and 7 bytes,
  // as the ellipsis takes 3. Then head is 2, tail is 7 − 2 − 3 = 2 and the end starts at byte 6.
  // The ellipsis stands for "c" first and takes its colour, giving "ab…" and "gh".
  const std::size_t head = at;                                 // bytes kept from the start
  const std::size_t tail = cut.size() - at - ellipsis.size();  // bytes kept from the end
  auto colourAt = [&](std::size_t byte) {
    std::size_t start = 0;
    for (const auto& r : runs) {
      if (byte < start + r.text.size()) return r.color;
      start += r.text.size();
    }
    return runs.back().color;
  };
  std::vector<FieldTextRun> out;
  // Neighbouring pieces of one colour become one run and empty pieces are dropped, so the ellipsis
  // joins the text before it when the colours match.
  auto append = [&](std::string_view piece, FieldColor c) {
    if (piece.empty()) return;
    if (!out.empty() && out.back().color == c) {
      out.back().text += piece;
    } else {
      out.push_back({std::string(piece), c});
    }
  };
  std::size_t start = 0;
  for (const auto& r : runs) {
    const std::size_t end = start + r.text.size();
    if (start < head) append(std::string_view(r.text).substr(0, std::min(end, head) - start), r.color);
    start = end;
  }
  append(ellipsis, colourAt(head));
  start = 0;
  const std::size_t tailFrom = whole.size() - tail;
  for (const auto& r : runs) {
    const std::size_t end = start + r.text.size();
    if (end > tailFrom) {
      const std::size_t from = std::max(start, tailFrom);
      append(std::string_view(r.text).substr(from - start), r.color);
    }
    start = end;
  }
  return out;
}

}  // namespace

// Mirrors awayRow(): a margin of 6, the first line, a gap of 4, buttons 20 high and a margin of 6.
// With FixedWidthMeasurer the 13 point symbol is taller than the text, 15.6 against 14.4, and the
// row comes to 51.6.
double awayRowHeight(FieldBuilder& b) { return 6 + awayFirstLineHeight(b) + 4 + 20 + 6; }

void awayRow(FieldBuilder& b, const std::string& label, std::function<void()> back, std::function<void()> here,
             Box box) {
  const std::string shortLabel = withoutClaude(label);
  b.shape("away.background", box, FieldShape::roundedRect, 14, FieldColor::warnSoft, 1, FieldColor::warn, 1.5);
  const double inner = box.size.width - 24;
  const double line1 = awayFirstLineHeight(b);
  const double mid1 = box.minY() + 6 + line1 / 2;
  const Size warn = b.symbolSize("dialog-warning", kAwaySymbolFont);
  b.symbol("away.symbol", "dialog-warning", kAwaySymbolFont, FieldColor::warn,
           {{box.minX() + 12, mid1 - warn.height / 2}, warn});
  bool truncated = false;
  auto runs = truncateRuns(b,
                           {{core::T("Du bist woanders. "), FieldColor::warnText},
                            {core::T("Der Text geht nach "), FieldColor::warnText},
                            {shortLabel, FieldColor::ink}},
                           kAwayFont, inner - warn.width - 6, truncated);
  b.runs("away.text", std::move(runs), kAwayFont,
         {box.minX() + 12 + warn.width + 6, mid1 - b.lineHeight(kAwayFont) / 2}, truncated);

  const double y2 = box.minY() + 6 + line1 + 4;
  const std::string backTitle = core::T(core::LS("Zurück zu %1", shortLabel));
  const std::string hereTitle = core::T("Text hierher");
  const double hereWidth = smallWidth(b, "scope", hereTitle);
  // The "here" button keeps its natural width and the "back" button, whose title holds a label of
  // any length, gives way. In a box 416 wide the inner width is 392; with 110 for "here", "back"
  // gets at most 392 − 110 − 12 = 270. Of that 12, 6 is the gap between the two and 6 stays free
  // on the left, as both are aligned to the right.
  const double backWidth = std::min(smallWidth(b, "go-previous", backTitle), inner - hereWidth - 12);
  const double right = box.maxX() - 12;
  small(b, "away.back", "go-previous", backTitle, core::T("Zurück dorthin, wo die Aufnahme begann"), std::move(back),
        {{right - hereWidth - 6 - backWidth, y2}, {backWidth, 20}});
  small(b, "away.here", "scope", hereTitle, core::T("Der Text kommt hierher, wo du jetzt bist"), std::move(here),
        {{right - hereWidth, y2}, {hereWidth, 20}});
}

void queueRow(FieldBuilder& b, const FieldQueueItem& item, Box box) {
  // The number makes the ids of several rows distinct; find() would return only the first of two
  // rows with the same number.
  const std::string id = "queue." + std::to_string(item.number);
  b.shape(id + ".background", box, FieldShape::capsule, box.size.height / 2, FieldColor::card, 0.7);
  b.button(id, box, FieldShape::capsule, box.size.height / 2,
           core::T(core::LS("Wohin Aufnahme %1 geht · Klick: nur für diese Aufnahme ändern", item.number)),
           orNothing(item.pick));
  const double midY = box.midY();
  const auto name = natural(b, core::T(core::LS("Aufnahme %1", item.number)), kRowFont);
  const auto status = natural(b, item.status, kRowFont);
  const Size arrow = b.symbolSize("go-next", kChevronFont);
  const std::string labelText = withoutClaude(item.label ? *item.label : core::T("wo der Cursor gerade blinkt"));
  const auto change = natural(b, core::T("ändern"), kRowFont);
  const Size chevron = b.symbolSize("pan-down", kChevronFont);

  RowLayout row(box.minX() + 10, box.size.width - 20, 6);
  // 18 is the diameter of the numbered disc drawn below. As in the target row only the label is
  // flexible, so a long status text takes its room from the label.
  const auto iNumber = row.fixed(18);
  const auto iName = row.fixed(name.width);
  const auto iStatus = row.fixed(status.width);
  const auto iArrow = row.fixed(arrow.width);
  const auto iLabel = row.flexible(b.width(labelText, kRowFont));
  row.spacer(4);
  const auto iChange = row.fixed(change.width);
  const auto iChevron = row.fixed(chevron.width);
  row.solve();

  const Box disc{{row.x(iNumber), midY - 9}, {18, 18}};
  b.shape(id + ".disc", disc, FieldShape::circle, 9, FieldColor::dorv);
  const auto digits =
      natural(b, std::to_string(item.number), font(11, PaintedFontWeight::bold, PaintedFontDesign::rounded));
  b.text(id + ".number", digits, {disc.midX() - digits.width / 2, midY - digits.height / 2}, FieldColor::onDorv);
  lineAt(b, id + ".name", name, row.x(iName), midY, FieldColor::ink);
  lineAt(b, id + ".status", status, row.x(iStatus), midY, FieldColor::muted);
  b.symbol(id + ".arrow", "go-next", kChevronFont, FieldColor::muted,
           {{row.x(iArrow), midY - arrow.height / 2}, arrow});
  // The row is full: a name as long as "website-relaunch" shrinks a little rather than lose its middle.
  lineAt(b, id + ".label", b.fit(labelText, kRowFont, {row.width(iLabel), 1, 0.8, FieldTruncation::middle}),
         row.x(iLabel), midY, FieldColor::ink);
  lineAt(b, id + ".change", change, row.x(iChange), midY, FieldColor::dorvText);
  b.symbol(id + ".chevron", "pan-down", kChevronFont, FieldColor::dorvText,
           {{row.x(iChevron), midY - chevron.height / 2}, chevron});
}

}  // namespace quindle::app::fieldparts
