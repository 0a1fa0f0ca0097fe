// The colour-theme grid of the general settings: one tile per built-in palette, four to a row, each drawn
// in its own palette's colours (light or dark as the grid's appearance is), the selected one with a 2 pt
// border in its accent. A click makes the palette the colour theme. The grid is one radio group: Tab stops
// at the chosen tile only, and the arrow keys choose the tile beside, above or below it. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/base/Observable.h"
#include "app/theme/Color.h"
#include "app/theme/Palette.h"

namespace quindle::app {

class Settings;

class ThemeTile final : public QAbstractButton {
 public:
  ThemeTile(const Palette& palette, std::function<bool()> selected, std::function<Appearance()> appearance,
            QWidget* parent = nullptr);
  [[nodiscard]] const Palette& palette() const { return palette_; }
  [[nodiscard]] bool selected() const { return selected_(); }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return {10, sizeHint().height()}; }

  // Draws a tile of `palette` in `rect`: the palette's paper, its two swatches, its name in its ink, the
  // border (2 pt accent when selected, else 1 pt line) and the check mark on the selected one.
  static void paintTile(QPainter& painter, const QRectF& rect, const Palette& palette, bool selected,
                        Appearance appearance);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Palette palette_;
  std::function<bool()> selected_;
  std::function<Appearance()> appearance_;
};

class ThemeGrid final : public QWidget {
 public:
  // The tiles follow `appearance` each time they paint (the controls' appearance when it is empty).
  explicit ThemeGrid(Settings& settings, std::function<Appearance()> appearance = {}, QWidget* parent = nullptr);
  [[nodiscard]] const std::vector<ThemeTile*>& tiles() const { return tiles_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Only the chosen tile (the first when none is) takes the focus by Tab.
  void updateTabStop();

  std::vector<ThemeTile*> tiles_;
  Subscription chosen_;
};

}  // namespace quindle::app
