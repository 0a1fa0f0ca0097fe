/*
 * Lets the user pick the colour theme from painted tiles that hold no chosen state of their own. A
 * tile asks its callback whether its palette's id equals the colour theme in Settings, so that
 * setting is the single source for border, check mark and Tab stop. A click writes the id into the
 * setting and repaints the tiles, and the observer then moves the Tab stop. Arrow keys reach the
 * grid through an event filter on the tiles and end in the same click, so mouse and keyboard share
 * one path.
 */
#include "app/windows/settings/ThemeGrid.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/model/Settings.h"
#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

constexpr double kMargin = 8;
constexpr double kSwatch = 14;
constexpr double kSwatchGap = 4;
constexpr double kNameGap = 5;
constexpr double kRadius = 9;
// Must stay above 1: eventFilter() tells Left and Right from Up and Down by a step of 1 against a
// step of kColumns.
constexpr int kColumns = 4;
constexpr int kSpacing = 8;

QFont nameFont() { return desktopFont(12, QFont::DemiBold); }

// Each 0xRRGGBB word is an sRGB colour; the tile takes its own palette's word for the appearance.
QColor word(const ColorPair& pair, Appearance appearance) {
  const Rgba c = Rgba::fromWord(appearance == Appearance::dark ? pair.dark : pair.light);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

}  // namespace

// The palette is copied into the tile. `selected` must hold a function, since painting and
// updateTabStop() call it unchecked; `appearance` may be empty.
ThemeTile::ThemeTile(const Palette& palette, std::function<bool()> selected, std::function<Appearance()> appearance,
                     QWidget* parent)
    : QAbstractButton(parent), palette_(palette), selected_(std::move(selected)), appearance_(std::move(appearance)) {
  setToolTip(QString::fromStdString(core::T(core::LS("Farbthema «%1»", palette_.name))));
  setAccessibleName(QString::fromStdString(palette_.name));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

// The sum mirrors the vertical layout of paintTile(): 8 + 14 + 5 + 8 = 35 plus the font's height,
// rounded up so that the name is not cut. A change to one of the two needs the same change in the
// other.
QSize ThemeTile::sizeHint() const {
  const double height = kMargin + kSwatch + kNameGap + QFontMetricsF(nameFont()).height() + kMargin;
  return {110, static_cast<int>(std::ceil(height))};
}

// Works from its arguments alone, without a tile, and saves and restores the painter so the
// caller's pen, brush and font survive.
void ThemeTile::paintTile(QPainter& p, const QRectF& rect, const Palette& palette, bool selected,
                          Appearance appearance) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, kRadius, kRadius);
  p.fillPath(shape, word(palette.paper, appearance));

  const double top = rect.top() + kMargin;
  double x = rect.left() + kMargin;
  p.setPen(Qt::NoPen);
  p.setBrush(word(palette.accent, appearance));
  p.drawEllipse(QRectF(x, top, kSwatch, kSwatch));
  // With the rect's left edge at 0 the first swatch covers 8 to 22 and the second 26 to 40.
  x += kSwatch + kSwatchGap;
  p.setBrush(word(palette.second, appearance));
  p.drawEllipse(QRectF(x, top, kSwatch, kSwatch));
  if (selected) {
    const QRectF mark(rect.right() - kMargin - kSwatch, top, kSwatch, kSwatch);
    drawSymbol(p, "emblem-ok", mark, word(palette.accent, appearance), PaintedFontWeight::semibold);
  }

  const QFont font = nameFont();
  const QFontMetricsF metrics(font);
  const QRectF nameBox(rect.left() + kMargin, top + kSwatch + kNameGap, rect.width() - 2 * kMargin, metrics.height());
  p.setFont(font);
  p.setPen(word(palette.ink, appearance));
  p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
             metrics.elidedText(QString::fromStdString(palette.name), Qt::ElideRight, nameBox.width()));

  // The border lies inside the shape: half its width in from the edge.
  const double width = selected ? 2 : 1;
  // A pen is drawn centred on its path, so the path moves in by half the pen's width and the
  // radius shrinks with it to stay parallel to the filled shape: width 2 gives inset 1 and radius
  // 8, width 1 gives 0.5 and 8.5.
  const double inset = width / 2;
  QPainterPath edge;
  edge.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), kRadius - inset, kRadius - inset);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(word(selected ? palette.accent : palette.line, appearance), width));
  p.drawPath(edge);
  p.restore();
}

void ThemeTile::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  paintTile(p, QRectF(rect()), palette_, selected_(), appearance_ ? appearance_() : controlAppearance(this));
}

// The tiles' callbacks keep a reference to `settings`, which must therefore outlive the grid.
ThemeGrid::ThemeGrid(Settings& settings, std::function<Appearance()> appearance, QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(kSpacing);
  grid->setVerticalSpacing(kSpacing);
  const std::vector<Palette>& all = Palette::all();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A copy, because the lambdas below hold it by value and run long after this loop.
    const std::string id = all[i].id;
    auto* tile = new ThemeTile(
        all[i], [&settings, id] { return settings.colorTheme.get() == id; }, appearance, this);
    QObject::connect(tile, &QAbstractButton::clicked, this, [this, &settings, id] {
      settings.colorTheme.set(id);
      // Two tiles change their look, the one left and the one chosen, so the whole row of tiles is
      // repainted rather than the clicked one.
      for (ThemeTile* t : tiles_) t->update();
    });
    // Fills row by row: tile 5 lands in row 1, column 1.
    grid->addWidget(tile, static_cast<int>(i) / kColumns, static_cast<int>(i) % kColumns);
    tile->installEventFilter(this);
    tiles_.push_back(tile);
  }
  for (int c = 0; c < kColumns; ++c) grid->setColumnStretch(c, 1);
  // Follows the setting itself rather than the clicks, so a change made elsewhere moves the Tab
  // stop too. The call after it sets the stop for the value found at construction.
  chosen_ = settings.colorTheme.observe([this](const std::string&) { updateTabStop(); });
  updateTabStop();
}

void ThemeGrid::updateTabStop() {
  const auto chosen = std::find_if(tiles_.begin(), tiles_.end(), [](ThemeTile* t) { return t->selected(); });
  // Without a match the first tile stands in, so the grid stays reachable by Tab; with no tiles
  // the pointer is null and the loop has nothing to do.
  const ThemeTile* stop = chosen != tiles_.end() ? *chosen : tiles_.empty() ? nullptr : tiles_.front();
  // A tile out of the Tab chain still takes the focus from the arrow keys (setFocus ignores the policy).
  for (ThemeTile* t : tiles_) t->setFocusPolicy(t == stop ? Qt::StrongFocus : Qt::NoFocus);
}

bool ThemeGrid::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const auto at = std::find(tiles_.begin(), tiles_.end(), watched);
  const int step = key->key() == Qt::Key_Left    ? -1
                   : key->key() == Qt::Key_Right ? 1
                   : key->key() == Qt::Key_Up    ? -kColumns
                   : key->key() == Qt::Key_Down  ? kColumns
                                                 : 0;
  // Other keys, and arrows with a modifier held, go on to the tile as usual.
  if (step == 0 || key->modifiers() != Qt::NoModifier || at == tiles_.end())
    return QWidget::eventFilter(watched, event);
  const int count = static_cast<int>(tiles_.size());
  const int to = static_cast<int>(at - tiles_.begin()) + step;
  // Left and Right go round the tiles, Up and Down stop at the grid's edge, as in a radio group laid out
  // in rows.
  const int index = std::abs(step) == 1 ? (to + count) % count : to < 0 || to >= count ? -1 : to;
  // The key counts as handled even at the edge, so it does not travel on and move something else.
  if (index < 0) return true;
  ThemeTile* next = tiles_[static_cast<std::size_t>(index)];
  next->click();
  next->setFocus(Qt::TabFocusReason);
  return true;
}

}  // namespace quindle::app
