// The small controls every window shares, painted in the current palette's colours for the light or dark
// appearance: the filled and the card-coloured button, the card container, the capital small heading, the
// progress bar, the passive switch picture, the switch row in a capsule, the glass background and the key
// cap. Each is a Qt widget that paints itself (the glass is a painter function); they keep no state beyond
// what they show, and a switch row changes only the value it is bound to. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/theme/Color.h"

class QPainter;
class QVBoxLayout;

namespace quindle::app {

// The appearance the controls paint in: the current palette's, following the system.
[[nodiscard]] Appearance controlAppearance();
// A window that chose its own appearance holds it (an Appearance as int) in this property; the controls
// inside it paint in that one, all others in controlAppearance().
inline constexpr char kWindowAppearanceProperty[] = "quindleAppearance";
[[nodiscard]] Appearance controlAppearance(const QWidget* widget);

// A label on one line: the text at its size when it fits, else shrunk down to `minScale` of it, else
// shortened with "…" at that smallest size.
struct FittedLabel {
  QString text;
  double scale = 1;
};
[[nodiscard]] FittedLabel fitLabel(const QString& text, double fontSize, int weight, double width,
                                   double minScale = 0.85);

// The filled button: white 14 pt semibold on the tint, 0.8 of it while pressed.
class DorvButton final : public QAbstractButton {
 public:
  DorvButton(const QString& text, DynamicColor tint, QWidget* parent = nullptr);
  void setTint(DynamicColor tint);
  // A symbol (a Symbols name) before the label, in the label's colour; empty for none.
  void setSymbol(std::string name);
  [[nodiscard]] const std::string& symbol() const { return symbol_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DynamicColor tint_;
  std::string symbol_;
};

// The card-coloured button: ink 14 pt medium on the card, the soft accent while pressed, a hairline border.
class PaperButton final : public QAbstractButton {
 public:
  explicit PaperButton(const QString& text, QWidget* parent = nullptr);
  // A symbol (a Symbols name) before the label, in the label's colour; empty for none.
  void setSymbol(std::string name);
  [[nodiscard]] const std::string& symbol() const { return symbol_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
};

// A card holding one content widget, 18 pt inside its rounded border, as wide as it is offered.
class CardBox final : public QWidget {
 public:
  explicit CardBox(QWidget* content, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A small heading in capitals, 11 pt semibold with 1.6 pt between letters.
class Kicker final : public QWidget {
 public:
  Kicker(const QString& text, DynamicColor color, QWidget* parent = nullptr);
  [[nodiscard]] const QString& shown() const { return shown_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString shown_;
  DynamicColor color_;
};

// The progress bar: 8 pt high, a capsule track and a gradient fill never narrower than 8 pt; changes of
// the value slide over 0.3 s.
class DorvBar final : public QWidget {
 public:
  explicit DorvBar(double value, QWidget* parent = nullptr);
  void setValue(double value);
  [[nodiscard]] double value() const { return value_; }
  [[nodiscard]] QSize sizeHint() const override { return {200, 8}; }

  // The fill's width on a bar `width` wide: the value clamped to 0…1 of it, at least 8.
  [[nodiscard]] static double fillWidth(double width, double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_;
  double shown_;  // the clamped value being drawn, which slides toward value_
  QVariantAnimation slide_;
};

// The passive switch picture, 30 × 18; its owner handles the click. Hidden from assistive technology.
class MiniToggle final : public QWidget {
 public:
  explicit MiniToggle(bool on, QWidget* parent = nullptr);
  void setOn(bool on);
  [[nodiscard]] bool isOn() const { return on_; }
  [[nodiscard]] QSize sizeHint() const override { return {30, 18}; }

  static void paint(QPainter& painter, QPointF topLeft, bool on, Appearance appearance);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_;
};

// A switch row in a capsule: symbol, title and a switch that shows on only while enabled and on. A click
// flips the bound value; a disabled row is drawn at 0.4 and takes no clicks. Assistive technology reads
// the title, and "an" or "aus".
class BandSwitch final : public QAbstractButton {
 public:
  struct Binding {
    std::function<bool()> get;
    std::function<void(bool)> set;
  };
  BandSwitch(const QString& title, std::string icon, Binding isOn, bool enabled, const QString& help,
             QWidget* parent = nullptr);
  void setSwitchEnabled(bool enabled);
  // "an" while on and enabled, else "aus" (German keys, looked up).
  [[nodiscard]] QString valueText() const;
  [[nodiscard]] bool shownOn() const;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string icon_;
  Binding isOn_;
};

// The key cap: 10 pt medium in the muted colour on a small card; never shrinks or wraps.
class Keycap final : public QWidget {
 public:
  explicit Keycap(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The glass behind a view: a rounded rectangle of the regular material (the translucent fill the
// toolkit's glass stands in for on this platform).
void paintTarnwickGlass(QPainter& painter, const QRectF& rect, double cornerRadius, Appearance appearance);

// Installs how the shared controls are heard (SharedControlsAccessible.cpp), once per process: a switch row
// as a check box with its state and "an"/"aus", the progress bar with its value, headings and key caps as
// their texts, the passive switch picture not at all.
void installSharedControlsAccessibility();

}  // namespace quindle::app
