// app/field/data/: the field as data — its description, shapes, layout, sizes, texts, colours, placement and
// the panels it is shown in, without a widget. Uses base/ and theme/.
//
// A drawable description of the floating field: every element with its frame in field coordinates (points,
// origin at the field's bottom left, y up), its text as laid out, font, colour role and opacity, and for
// the clickable ones their tooltip, enabled state and action. The Qt view paints the list back to front and
// hit-tests clicks against it; tests read it directly.
//
// It is built from one FieldContent value, the band's closures (called afresh for each description), two
// preferences and the whole seconds left on the countdown. Text is measured through an injected
// FieldTextMeasurer, so shrinking and truncation are decided here, the same under every toolkit.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/field/data/FieldColors.h"
#include "app/field/data/FieldContent.h"
#include "app/field/data/FieldGeometry.h"
#include "app/theme/PaintedFont.h"

namespace quindle::app {

// Measures text in the toolkit's fonts. The Qt view gives one over QFontMetricsF; tests give fixed widths.
class FieldTextMeasurer {
 public:
  virtual ~FieldTextMeasurer() = default;
  // Width of one line of text.
  [[nodiscard]] virtual double width(std::string_view text, const PaintedFont& font) const = 0;
  // Height of one line.
  [[nodiscard]] virtual double lineHeight(const PaintedFont& font) const = 0;
  // Size of a symbol image drawn at this font.
  [[nodiscard]] virtual Size symbolSize(std::string_view name, const PaintedFont& font) const = 0;
};

// Every character as wide as 0.55 of the font size, lines 1.2 of it, symbols a square of 1.2 of it: easy to
// reckon with in tests and cheap in benchmarks.
class FixedWidthMeasurer final : public FieldTextMeasurer {
 public:
  [[nodiscard]] double width(std::string_view text, const PaintedFont& font) const override;
  [[nodiscard]] double lineHeight(const PaintedFont& font) const override;
  [[nodiscard]] Size symbolSize(std::string_view name, const PaintedFont& font) const override;
};

// triangle: from the middle of the top edge to the bottom-right and bottom-left corners (the tip's pointer).
enum class FieldShape { rect, roundedRect, capsule, circle, triangle };
enum class FieldTextAlign { leading, center };

struct FieldTextRun {
  std::string text;
  FieldColor color = FieldColor::ink;
  bool operator==(const FieldTextRun&) const = default;
};

enum class FieldElementKind {
  shape,    // a filled and stroked shape
  text,     // lines of text runs, already fitted to the frame
  symbol,   // a system symbol image, by name
  button,   // a clickable area: nothing of its own is drawn
  tooltip,  // an area that only carries a tooltip; clicks pass to what lies below
};

struct FieldElement {
  FieldElementKind kind = FieldElementKind::shape;
  std::string id;  // stable name of the element ("band.paste", "title", "close", …)
  Rect frame;
  double opacity = 1;  // applies to the whole element

  // Shapes, and the hit area of buttons.
  FieldShape shape = FieldShape::rect;
  double cornerRadius = 0;
  FieldColor fill = FieldColor::clear;
  double fillOpacity = 1;
  FieldColor stroke = FieldColor::clear;
  double strokeOpacity = 1;
  double lineWidth = 0;
  std::vector<double> dash;          // on, off, … lengths; empty: a solid line
  std::vector<FieldColor> gradient;  // when set, the fill runs through these colours from top to bottom

  // Texts and symbols.
  std::string symbol;
  std::vector<std::vector<FieldTextRun>> lines;
  PaintedFont font;  // the size after any shrinking
  double scale = 1;  // how far the text was shrunk (font size / size asked for)
  bool truncated = false;
  FieldColor color = FieldColor::ink;
  FieldTextAlign align = FieldTextAlign::leading;

  // Buttons.
  std::string tooltip;
  bool enabled = true;
  std::optional<bool> on;       // a switch's state, for assistive technology
  bool hoverHighlight = false;  // a glyph button: ink symbol on a faint ink square under the pointer
  std::function<void()> action;

  // The text of all lines, lines joined by "\n".
  [[nodiscard]] std::string text() const;
  // Whether the point lies in the element's shape (a circle or capsule, not its corners).
  [[nodiscard]] bool hits(Point p) const;
};

struct FieldMenuItem {
  std::string title;  // empty: a divider
  std::function<void()> action;
};

struct FieldDescription {
  Size size;
  double cornerRadius = 24;
  std::string tooltip;                 // the compact shapes' tooltip; empty for the wide field
  std::vector<FieldElement> elements;  // back to front
  std::function<void()> onClick;       // a click outside every button: onTap, or onExpand on the pill
  std::function<void(bool)> onDrag;    // false on each movement of a drag, true at its end
  double dragMinimumDistance = 3;      // a pointer moved less than this with the button held is no drag
  std::vector<FieldMenuItem> menu;     // the context menu

  // The element with this id, or nullptr.
  [[nodiscard]] const FieldElement* find(std::string_view id) const;
  // The frontmost button under the point, or nullptr.
  [[nodiscard]] const FieldElement* buttonAt(Point p) const;
  // A click: the button under the point runs its action (a disabled one swallows the click); elsewhere
  // inside the field the field's click runs. False when nothing ran.
  bool click(Point p) const;
};

// Two preferences the field shows and reads at a click: press Enter after pasting, and paste only into
// Claude Code.
struct FieldPrefs {
  std::function<bool()> pressEnter;
  std::function<bool()> onlyClaudeCode;
};

// The description of the field for `remaining` whole seconds left on the countdown (absent: no countdown).
[[nodiscard]] FieldDescription describeField(const FieldContent& view, const FieldPrefs& prefs,
                                             std::optional<int> remaining, const FieldTextMeasurer& measurer);

// The tip bubble under the field: 440 × 92, a pointer at the top left and the text on the deep accent, wrapped
// to at most five lines and shrunk down to 85 % before it is shortened. Clicks pass through it.
[[nodiscard]] FieldDescription describeTip(std::string_view text, const FieldTextMeasurer& measurer);

// The glowing button's two end states; the view swings between them over 0.9 s each way, for ever.
struct FieldGlowState {
  double shadowOpacity;
  double shadowRadius;
  double scale;
};
inline constexpr FieldGlowState kGlowRest{0.35, 4, 1.0};
inline constexpr FieldGlowState kGlowLit{0.95, 14, 1.04};
inline constexpr double kGlowSwingSeconds = 0.9;

}  // namespace quindle::app
