/*
 * Builds the floating field and its tip as a flat, back-to-front list of elements and answers
 * clicks against that list. describeField() first asks the band for its state, derives the panel
 * size from it, lets a builder append the parts of the chosen shape and at the end turns the
 * top-down frames into bottom-left ones. A click is matched with the frontmost button first and,
 * failing that, with the field's own rounded outline.
 */
#include "app/field/data/FieldDescription.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/field/data/FieldShapes.h"
#include "app/field/data/FieldSize.h"
#include "app/field/data/FieldTexts.h"
#include "core/L10n.h"

namespace quindle::app {

// ---- Elements ----

std::string FieldElement::text() const {
  std::string out;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (l > 0) out += '\n';
    for (const auto& run : lines[l]) out += run.text;
  }
  return out;
}

bool FieldElement::hits(Point p) const {
  if (!frame.contains(p)) return false;
  const double w = frame.size.width;
  const double h = frame.size.height;
  double r = 0;
  switch (shape) {
    case FieldShape::rect:
    case FieldShape::triangle:
      return true;
    case FieldShape::roundedRect:
      // Capped at half the shorter side, so that the lower bound of each clamp below does not pass
      // the upper one, as std::clamp requires.
      r = std::min(cornerRadius, std::min(w, h) / 2);
      break;
    case FieldShape::capsule:
    case FieldShape::circle:
      r = std::min(w, h) / 2;
      break;
  }
  // Outside the rounded corners: the distance to the nearest corner centre is more than the radius.
  const double cx = std::clamp(p.x, frame.minX() + r, frame.maxX() - r);
  // In a circle framed 26 × 26 at the origin r is 13, so the point (2, 2) is clamped to (13, 13).
  // Its distance of about 15.6 exceeds 13, and the point misses although the frame contains it.
  const double cy = std::clamp(p.y, frame.minY() + r, frame.maxY() - r);
  return std::hypot(p.x - cx, p.y - cy) <= r;
}

const FieldElement* FieldDescription::find(std::string_view id) const {
  for (const auto& e : elements) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

const FieldElement* FieldDescription::buttonAt(Point p) const {
  // Searched from the end because the last element is painted on top. Tooltip areas are passed
  // over, so a button below one is still found; disabled buttons are found too, which lets click()
  // stop at them.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (it->kind == FieldElementKind::button && it->hits(p)) return &*it;
  }
  return nullptr;
}

bool FieldDescription::click(Point p) const {
  if (const FieldElement* button = buttonAt(p)) {
    if (!button->enabled || !button->action) return false;
    button->action();
    return true;
  }
  FieldElement field;
  field.frame = {{0, 0}, size};
  field.shape = FieldShape::roundedRect;
  field.cornerRadius = cornerRadius;
  if (!field.hits(p) || !onClick) return false;
  onClick();
  return true;
}

// ---- Measuring ----

namespace {

std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: the two bytes of "ü"
  // count as one.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

double FixedWidthMeasurer::width(std::string_view text, const PaintedFont& font) const {
  return static_cast<double>(codePoints(text)) * font.size * 0.55;
}

double FixedWidthMeasurer::lineHeight(const PaintedFont& font) const { return font.size * 1.2; }

Size FixedWidthMeasurer::symbolSize(std::string_view /*name*/, const PaintedFont& font) const {
  return {font.size * 1.2, font.size * 1.2};
}

// ---- The description ----

namespace fieldparts {

Size FieldInput::size() const {
  FieldSizeFacts facts;
  facts.band = view.band.has_value();
  facts.away = away.has_value();
  facts.secondRow = targetLine;
  facts.queued = static_cast<int>(queue.size());
  return fieldPanelSize(view.mode, facts);
}

}  // namespace fieldparts

namespace {

std::vector<FieldMenuItem> shapeMenu(const FieldContent& view, bool away) {
  auto layout = [&](const char* value) {
    // The callback is copied into the menu item, which may be run after `view` is gone; `value`
    // points to a string literal and stays valid.
    return [f = view.onLayout, value] {
      if (f) f(value);
    };
  };
  std::vector<FieldMenuItem> menu = {
      {core::T("Gross (wie bisher)"), layout("wide")},
      {core::T("Mini (Quadrat)"), layout("square")},
      {core::T("Hochkant"), layout("tall")},
      {"", nullptr},
  };
  if (view.mode == FieldMode::pill) {
    menu.push_back({core::T("Wieder aufklappen"), fieldparts::orNothing(view.onExpand)});
  } else {
    menu.push_back({core::T("Minimieren (schmale Leiste)"), fieldparts::orNothing(view.onMinimize)});
  }
  if (view.onOpenApp) menu.push_back({core::T("Quindle-Fenster öffnen"), view.onOpenApp});
  if (away) {
    menu.push_back({"", nullptr});
    // `away` is true only when the band gave an away text, so the band is present here.
    menu.push_back({core::T("Zurück zum Ziel"), fieldparts::orNothing(view.band->goBack)});
    menu.push_back({core::T("Text hierher statt ans Ziel"), fieldparts::orNothing(view.band->takeHere)});
  }
  return menu;
}

}  // namespace

FieldDescription describeField(const FieldContent& view, const FieldPrefs& prefs, std::optional<int> remaining,
                               const FieldTextMeasurer& measurer) {
  const FieldBand* band = view.band ? &*view.band : nullptr;
  fieldparts::FieldInput in{view, prefs, remaining, std::nullopt, false, {}, {}};
  if (band != nullptr) {
    // Asked once and kept, so that the size, the menu and the drawn rows go by the same answer.
    in.away = band->awayText();
    in.targetLine = static_cast<bool>(band->targetLabel) || in.away.has_value();
    if (view.mode == FieldMode::wide) in.queue = band->queueItems();
  }
  if (view.mode != FieldMode::wide) in.shortTitle = fieldShortTitle(view.icon, view.title, band);

  FieldDescription d;
  // Must follow the lines above: the away state, the target line and the queue length all enter
  // the size, and the frames are flipped against its height.
  d.size = in.size();
  d.onDrag = view.onDrag;
  d.menu = shapeMenu(view, in.away.has_value());
  fieldparts::FieldBuilder b(measurer, d.elements);
  switch (view.mode) {
    case FieldMode::wide:
      d.cornerRadius = 24;
      d.onClick = view.onTap;
      fieldparts::wideField(b, in);
      break;
    case FieldMode::square:
      d.cornerRadius = 22;
      d.onClick = view.onTap;
      fieldparts::squareField(b, in);
      break;
    case FieldMode::tall:
      d.cornerRadius = 24;
      d.onClick = view.onTap;
      fieldparts::tallField(b, in);
      break;
    case FieldMode::pill:
      d.cornerRadius = 17;
      d.onClick = view.onExpand;
      fieldparts::pillField(b, in);
      break;
  }
  if (view.mode != FieldMode::wide) {
    d.tooltip = view.title;
    if (view.subtitle) d.tooltip += " · " + *view.subtitle;
  }
  // Built top-down; the field counts from its bottom left.
  for (auto& e : d.elements) e.frame = flipRect(e.frame, d.size.height);
  return d;
}

FieldDescription describeTip(std::string_view text, const FieldTextMeasurer& measurer) {
  FieldDescription d;
  d.size = {440, 92};
  d.cornerRadius = 0;
  fieldparts::FieldBuilder b(measurer, d.elements);
  b.shape("tip.pointer", {{60, 0}, {16, 8}}, FieldShape::triangle, 0, FieldColor::deepAccent);
  const PaintedFont bulbFont = fieldparts::font(12, PaintedFontWeight::regular);
  const Size bulb = b.symbolSize("dialog-tip", bulbFont);
  const double textWidth = 440 - 24 - bulb.width - 8;
  const auto fitted =
      b.fit(text, fieldparts::font(11, PaintedFontWeight::regular), {textWidth, 5, 0.85, FieldTruncation::tail});
  // The bulb starts 2 lower than the text, hence the 2 in its share. A text 66 high gives 9 + 66 +
  // 9 = 84, which with the pointer's 8 fills the panel's 92 exactly.
  const double height = 9 + std::max(2 + bulb.height, fitted.height) + 9;
  b.shape("tip.bubble", {{0, 8}, {440, height}}, FieldShape::roundedRect, 12, FieldColor::deepAccent);
  b.symbol("tip.bulb", "dialog-tip", bulbFont, FieldColor::paleSecond, {{12, 8 + 9 + 2}, bulb});
  b.text("tip.text", fitted, {12 + bulb.width + 8, 8 + 9}, FieldColor::white);
  // The pointer, built at y 0 and 8 high, lands at 92 − 0 − 8 = 84, against the top edge.
  for (auto& e : d.elements) e.frame = flipRect(e.frame, d.size.height);
  return d;
}

}  // namespace quindle::app
