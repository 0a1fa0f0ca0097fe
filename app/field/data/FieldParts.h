// The building blocks of the field description, shared by the wide field and the compact shapes: a builder
// that collects elements in top-down coordinates (flipped to the field's bottom-left ones at the end), and
// the small parts every shape uses. Internal to the floating field.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/field/data/FieldDescription.h"
#include "app/field/data/FieldTextFit.h"

namespace quindle::app::fieldparts {

// Top-down rectangle: y is measured from the field's top edge downwards while building.
using Box = Rect;

class FieldBuilder {
 public:
  FieldBuilder(const FieldTextMeasurer& measurer, std::vector<FieldElement>& out) : m_(measurer), out_(out) {}

  [[nodiscard]] const FieldTextMeasurer& measurer() const { return m_; }
  [[nodiscard]] double lineHeight(const PaintedFont& font) const { return m_.lineHeight(font); }
  [[nodiscard]] double width(std::string_view text, const PaintedFont& font) const { return m_.width(text, font); }
  [[nodiscard]] Size symbolSize(std::string_view name, const PaintedFont& font) const {
    return m_.symbolSize(name, font);
  }
  [[nodiscard]] FieldFittedText fit(std::string_view text, const PaintedFont& font, const FieldTextFit& fit) const {
    return fitText(text, font, fit, m_);
  }

  FieldElement& shape(std::string id, Box box, FieldShape shape, double radius, FieldColor fill, double fillOpacity = 1,
                      FieldColor stroke = FieldColor::clear, double lineWidth = 0, double strokeOpacity = 1);
  // Text already fitted, placed with its top-left corner at `at` (centred in `width` when align is center).
  FieldElement& text(std::string id, const FieldFittedText& fitted, Point at, FieldColor color,
                     FieldTextAlign align = FieldTextAlign::leading, double width = 0);
  // A one-line text of several colours.
  FieldElement& runs(std::string id, std::vector<FieldTextRun> runs, const PaintedFont& font, Point at, bool truncated);
  // A symbol centred in the box.
  FieldElement& symbol(std::string id, std::string_view name, const PaintedFont& font, FieldColor color, Box box);
  FieldElement& button(std::string id, Box box, FieldShape shape, double radius, std::string tooltip,
                       std::function<void()> action, bool enabled = true);

  // Multiplies the opacity of every element added since `from` (an index into the list).
  void fade(std::size_t from, double opacity);
  [[nodiscard]] std::size_t count() const { return out_.size(); }

 private:
  const FieldTextMeasurer& m_;
  std::vector<FieldElement>& out_;
};

[[nodiscard]] PaintedFont font(double size, PaintedFontWeight weight,
                               PaintedFontDesign design = PaintedFontDesign::standard, bool monospacedDigits = false);

// The small key cap: its size, and drawing it with its top-left corner at `at`.
[[nodiscard]] Size keycapSize(FieldBuilder& b, std::string_view text);
void keycap(FieldBuilder& b, const std::string& id, std::string_view text, Point at);

// The passive switch picture, 30 × 18, top-left at `at`.
void miniToggle(FieldBuilder& b, const std::string& id, bool on, Point at);

// The tinted symbol disc and the warning disc, filling the box.
void iconCircle(FieldBuilder& b, const FieldContent& view, Box box);
void warnCircle(FieldBuilder& b, Box box);

// The close, minimise and (vertical only) open-window buttons, laid from `topLeft` rightwards or downwards;
// their size, to place them (zero when none is shown).
[[nodiscard]] Size controlsSize(const FieldContent& view, bool vertical);
void controls(FieldBuilder& b, const FieldContent& view, bool vertical, Point topLeft);

// The circular 26-point switch of the narrow shapes; `on` absent draws the cancel look.
void miniButton(FieldBuilder& b, const std::string& id, std::string_view symbol, std::optional<bool> on,
                FieldColor tintOn, std::string tooltip, std::function<void()> action, Point topLeft, bool enabled,
                double opacity);

// The paste (or pause), Enter and cancel switches of the square and tall shapes; nothing without a band.
[[nodiscard]] Size bandButtonsSize(const FieldContent& view, bool vertical);
void bandButtons(FieldBuilder& b, const FieldContent& view, const FieldPrefs& prefs, bool vertical, Point topLeft);

// The rows of the wide field, each in its box (top-down).
void bandRow(FieldBuilder& b, const FieldBand& band, const FieldPrefs& prefs, Box box);
void targetRow(FieldBuilder& b, std::optional<std::string> label, std::function<void()> pick, std::optional<int> number,
               bool keys, bool onlyClaudeCode, Box box);
[[nodiscard]] double awayRowHeight(FieldBuilder& b);
void awayRow(FieldBuilder& b, const std::string& label, std::function<void()> back, std::function<void()> here,
             Box box);
void queueRow(FieldBuilder& b, const FieldQueueItem& item, Box box);

// The tooltip of the narrow shapes' lock badge (a German key).
inline constexpr std::string_view kLockTooltip = "Nur in Claude Code einfügen ist an";

// Calls the closure when it is set.
inline std::function<void()> orNothing(std::function<void()> f) {
  return f ? std::move(f) : std::function<void()>([] {});
}

}  // namespace quindle::app::fieldparts
