/*
 * Paints the tray's images and turns menu data into live Qt menus. Both images are drawn at
 * several pixel sizes into one QIcon, so the tray can pick a close fit. Objects come from make(),
 * and nothing appears in the tray until showMicrophone() or showPill() sets an image. popUpMenu()
 * fills a new QMenu through addEntries(), which calls itself again by way of addEntry() for
 * submenus. A chosen entry returns through onMenuAction, except quit; the entries hold a reference
 * to the status item, so it must outlive an open menu.
 */
#include "app/tray/QtStatusItem.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidgetAction>

#include <algorithm>
#include <utility>

#include "app/theme/Palette.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/tray/StatusMenuHeading.h"
#include "core/L10n.h"

namespace quindle::app {

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

// Resolved for the dark appearance whatever scheme the desktop uses, and opaque because alpha is
// not passed on. The palette is read on each call, so a changed accent shows with the next
// showMicrophone().
QColor accent() {
  const Rgba c = Theme::dorv().resolve(Palette::current().appearance(Appearance::dark));
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

QIcon microphone() {
  QIcon icon;
  const QColor color = accent();
  for (int size : kSizes) {
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A tenth of the side stays free all round: at 64 px the symbol fills 51.2 px, starting at
    // 6.4.
    drawSymbol(painter, "audio-input-microphone", QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8), color,
               PaintedFontWeight::semibold);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// A red rounded square with the time in white, as large as the square allows.
QIcon pill(const QString& label) {
  QIcon icon;
  for (int size : kSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xe0, 0x3b, 0x2f));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPixelSize(size);
    // Leaves 6 % free on the left and right, so 64 px gives the label 56.32 px of width.
    const QRectF inner(size * 0.06, 0, size * 0.88, size);
    // Shrink until the label fits the width.
    for (int px = size / 2; px > 4; --px) {
      // Tries half the side first and goes down to 5: at 64 px from 32, at 16 px from 8. A label
      // that fits at none of these sizes keeps 5 px.
      font.setPixelSize(px);
      if (QFontMetricsF(font).horizontalAdvance(label) <= inner.width()) break;
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignCenter, label);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Declared ahead because addEntry() and addEntries() call each other.
void addEntries(QMenu& menu, const StatusMenu& entries, StatusItem& item);

// Where the menu's style begins an entry's text: past the frame, the margin and the column of check marks
// and icons.
int textIndent(const QMenu& menu) {
  const QStyle* style = menu.style();
  // Takes the wider of the two, as they share one column. With a check mark of 13, an icon of 16,
  // a frame of 1 and a margin of 2, the indent is 1 + 2 + 16 + 12 = 31.
  const int check = std::max(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &menu),
                             style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu));
  return style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu) +
         style->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu) + check + 12;
}

void addEntry(QMenu& menu, const StatusMenuEntry& entry, StatusItem& item) {
  using Kind = StatusMenuEntry::Kind;
  using Style = StatusMenuEntry::Style;
  if (entry.kind == Kind::separator) {
    menu.addSeparator();
    return;
  }
  const QString title = QString::fromStdString(entry.title);
  if (entry.kind == Kind::submenu) {
    // The submenu is a child of `menu` and is deleted with it.
    QMenu* sub = menu.addMenu(title);
    addEntries(*sub, entry.submenu, item);
    return;
  }
  if (entry.style != Style::plain) {
    // Read, never chosen: a disabled entry the keys pass over, whose line draws itself legibly.
    auto* heading = new QWidgetAction(&menu);
    heading->setText(title);
    // The action takes ownership of the heading and the menu owns the action, so neither needs
    // deleting here.
    heading->setDefaultWidget(new StatusMenuHeading(title, entry.style, textIndent(menu)));
    heading->setEnabled(false);
    menu.addAction(heading);
    return;
  }
  // A tab puts the shortcut text in the menu's shortcut column without binding a key.
  QAction* action = menu.addAction(entry.key.empty() ? title : title + "\t" + QString::fromStdString(entry.key));
  // Unticked entries are not made checkable. The tick shows the state at opening; a click's new
  // state comes from the next menu built, not from this action.
  if (entry.checked) {
    action->setCheckable(true);
    action->setChecked(true);
  }
  // Comes after the tick, so a disabled entry can still show one, as Enter does when it is on
  // while pasting is off.
  if (!entry.action) {
    action->setEnabled(false);
    return;
  }
  // Copied because popup() returns at once and the caller's entries may be gone by the time one is
  // chosen.
  const StatusAction what = *entry.action;
  const std::optional<std::string> value = entry.value;
  QObject::connect(action, &QAction::triggered, &menu, [&item, what, value] {
    if (what == StatusAction::quit) {
      QApplication::quit();
      return;
    }
    if (item.onMenuAction) item.onMenuAction(what, value);
  });
}

void addEntries(QMenu& menu, const StatusMenu& entries, StatusItem& item) {
  for (const StatusMenuEntry& entry : entries) addEntry(menu, entry, item);
}

}  // namespace

std::unique_ptr<QtStatusItem> QtStatusItem::make(MenuDresser dressMenu) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<QtStatusItem>(new QtStatusItem(std::move(dressMenu)));
}

QtStatusItem::QtStatusItem(MenuDresser dressMenu)
    : tray_(std::make_unique<QSystemTrayIcon>()), dressMenu_(std::move(dressMenu)) {
  tray_->setToolTip("Quindle");
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (!onClick) return;
                     if (reason == QSystemTrayIcon::Trigger) {
                       // The signal carries no modifiers, so the keyboard's state is asked for at
                       // the moment of the click.
                       onClick((QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0);
                     } else if (reason == QSystemTrayIcon::Context) {
                       onClick(true);
                     }
                   });
}

// Defined here, where QSystemTrayIcon is a complete type, as the unique_ptr needs it to delete the
// icon.
QtStatusItem::~QtStatusItem() = default;

void QtStatusItem::showMicrophone() {
  tray_->setIcon(microphone());
  tray_->setToolTip("Quindle");
  // Never reset: from here on StatusItemIcon::render() can skip repeated idle calls.
  hasImage_ = true;
  tray_->show();
}

void QtStatusItem::showPill(const std::string& label) {
  const QString text = QString::fromStdString(label);
  tray_->setIcon(pill(text));
  tray_->setToolTip(QString::fromStdString(core::T(core::LS("Aufnahme läuft · %1", label))));
  hasImage_ = true;
  tray_->show();
}

void QtStatusItem::popUpMenu(const StatusMenu& entries) {
  auto* menu = new QMenu();
  // Built for this opening only: gone once it closes, after a chosen entry has run.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  // Dressed first: the headings and the submenu take the palette the menu holds.
  if (dressMenu_) dressMenu_(*menu);
  addEntries(*menu, entries, *this);
  const QRect icon = tray_->geometry();
  // Some trays report no geometry; the menu then opens at the pointer. An icon 24 px high at the
  // top edge has bottom() 23, so the menu starts at 24.
  menu->popup(icon.isEmpty() ? QCursor::pos() : QPoint(icon.left(), icon.bottom() + 1));
}

}  // namespace quindle::app
