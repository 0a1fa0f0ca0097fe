/*
 * Shows where finished text will go and lets the user change it through a popup menu. Free
 * functions turn the stored mode, the stored title and the session list into plain label and menu
 * data; the chip draws that data and builds its menu from it. A chosen entry is written to the
 * settings, whose observers then refresh the chip, so the click handler never touches the label
 * itself. The session list is cached in the chip and read again when the chip is shown or the
 * pointer enters it, not when the menu opens.
 */
#include "app/windows/main/TargetPicker.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/model/Settings.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/ThemedLabel.h"

namespace quindle::app {

namespace {

constexpr double kMaxLabelWidth = 300;

QColor targetPickerColor(const DynamicColor& c, Appearance appearance, double opacity = 1) {
  const Rgba r = c.resolve(appearance);
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha * opacity));
}

TargetMenuEntry sessionEntry(const ClaudeSessions::Session& session, const std::string& mode) {
  return {session.title, mode == session.id, session.id, session.title};
}

}  // namespace

// The flag says whether the text is an interface string to translate; a session's own title is
// passed on untouched. Any mode other than "auto" and "cursor" counts as a session id, and the
// generic text stands in when no title is stored.
TargetLabel targetLabel(const std::string& mode, const std::string& title) {
  if (mode == "auto") return {"Wo die Aufnahme beginnt", true};
  if (mode == "cursor") return {"Wo der Cursor blinkt", true};
  if (!title.empty()) return {title, false};
  return {"Claude-Sitzung", true};
}

// An entry is ticked when its mode equals the stored one, so a stored session that is no longer in
// the list leaves every entry unticked.
TargetMenu targetMenu(const std::string& mode, bool installed, const std::vector<ClaudeSessions::Session>& sessions) {
  TargetMenu menu;
  menu.places = {{"Dorthin, wo die Aufnahme beginnt", mode == "auto", "auto", {}},
                 {"Wo der Cursor gerade blinkt", mode == "cursor", "cursor", {}}};
  menu.sessionsShown = installed;
  if (!installed) return menu;
  // The incoming order is kept: the first kMenuSessions go into the menu itself, the rest into the
  // older ones.
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    (i < kMenuSessions ? menu.sessions : menu.older).push_back(sessionEntry(sessions[i], mode));
  }
  return menu;
}

void chooseTarget(Settings& settings, const TargetMenuEntry& entry) {
  // The title goes in before the mode, so an observer of the mode already reads the title that
  // belongs to it. The two fixed places leave the stored title as it is.
  if (entry.mode != "auto" && entry.mode != "cursor") settings.targetTitle.set(entry.sessionTitle);
  settings.targetMode.set(entry.mode);
}

TargetChip::TargetChip(const MainModels& models, QWidget* parent)
    : QAbstractButton(parent), models_(models), menu_(std::make_unique<QMenu>()) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(uiText("Wählen, wohin der fertige Text kommt"));
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A new label changes the width sizeHint() asks for, and one of equal width still needs a
  // repaint, hence both calls.
  const auto changed = [this](const std::string&) {
    setAccessibleName(labelText());
    updateGeometry();
    update();
  };
  modeWatch_ = models_.settings.targetMode.observe(changed);
  titleWatch_ = models_.settings.targetTitle.observe(changed);
  setAccessibleName(labelText());
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

TargetChip::~TargetChip() = default;

QString TargetChip::labelText() const {
  const TargetLabel label = targetLabel(models_.settings.targetMode.get(), models_.settings.targetTitle.get());
  return label.localised ? uiText(label.text) : QString::fromStdString(label.text);
}

void TargetChip::reloadSessions() {
  sessions_ = models_.claudeSessions ? models_.claudeSessions() : std::vector<ClaudeSessions::Session>{};
}

QMenu& TargetChip::menu() {
  rebuildMenu();
  return *menu_;
}

void TargetChip::rebuildMenu() {
  menu_->clear();
  const bool installed = models_.claudeInstalled && models_.claudeInstalled();
  const TargetMenu described = targetMenu(models_.settings.targetMode.get(), installed, sessions_);
  Settings& settings = models_.settings;
  const auto add = [&settings](QMenu& into, const TargetMenuEntry& entry, bool localised) {
    QAction* action = into.addAction(localised ? uiText(entry.title) : QString::fromStdString(entry.title));
    action->setCheckable(true);
    action->setChecked(entry.on);
    // The entry is captured by value because the described menu is gone when this function
    // returns, long before a click.
    QObject::connect(action, &QAction::triggered, &into, [&settings, entry] { chooseTarget(settings, entry); });
  };
  menu_->addSection(uiText("Wohin kommt der Text?"));
  for (const TargetMenuEntry& entry : described.places) add(*menu_, entry, true);
  if (!described.sessionsShown) return;
  menu_->addSection(uiText("Immer in diese Claude-Sitzung"));
  for (const TargetMenuEntry& entry : described.sessions) add(*menu_, entry, false);
  if (described.older.empty()) return;
  QMenu* older = menu_->addMenu(uiText("Ältere Sitzungen (%1)", {std::to_string(described.older.size())}));
  for (const TargetMenuEntry& entry : described.older) add(*older, entry, false);
}

void TargetChip::openMenu() {
  rebuildMenu();
  // popup() returns at once; the choice arrives later through the action's triggered signal.
  menu_->popup(mapToGlobal(QPoint(0, height() + 2)));
}

void TargetChip::enterEvent(QEnterEvent* event) {
  reloadSessions();
  QAbstractButton::enterEvent(event);
}

void TargetChip::showEvent(QShowEvent* event) {
  reloadSessions();
  QAbstractButton::showEvent(event);
}

QSize TargetChip::sizeHint() const {
  const QFontMetricsF bold(windowFont(12.5, QFont::DemiBold));
  const double label = std::min(kMaxLabelWidth, bold.horizontalAdvance(labelText()));
  // These terms mirror the steps in paintEvent() and must change with them: the fixed parts add up
  // to 60, so a 40 wide kicker and a 100 wide label ask for 200.
  const double width = 11 + 11 + 6 + bold.horizontalAdvance(uiText("Ziel:")) + 6 + label + 6 + 9 + 11;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(bold.height() + 10))};
}

void TargetChip::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance look = appearanceOf(*this);
  // Half a pixel inwards puts the 1 px outline on pixel centres, so it stays sharp and inside the
  // widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = r.height() / 2;
  p.setPen(QPen(targetPickerColor(Theme::line(), look), 1));
  p.setBrush(targetPickerColor(Theme::card(), look));
  p.drawRoundedRect(r, radius, radius);

  const QFont bold = windowFont(12.5, QFont::DemiBold);
  const QFontMetricsF metrics(bold);
  double x = 11;
  const double mid = height() / 2.0;
  drawSymbol(p, "scope", QRectF(x, mid - 5.5, 11, 11), targetPickerColor(Theme::ink(), look),
             PaintedFontWeight::semibold);
  x += 11 + 6;
  p.setFont(bold);
  // Centres the text's full height on the middle: with ascent 12 and descent 4 the baseline lies 4
  // below it, and the text reaches 8 both ways.
  const double baseline = mid + (metrics.ascent() - metrics.descent()) / 2;
  const QString kicker = uiText("Ziel:");
  p.setPen(targetPickerColor(Theme::muted(), look));
  p.drawText(QPointF(x, baseline), kicker);
  x += metrics.horizontalAdvance(kicker) + 6;
  // The row may give the chip less than it asked for (a long kicker in another language, three controls
  // beside each other): the label shortens to what is left beside the chevron instead of running under it.
  const double room = std::max(0.0, std::min(kMaxLabelWidth, width() - x - 6 - 9 - 11));
  const QString label = metrics.elidedText(labelText(), Qt::ElideMiddle, room);
  p.setPen(targetPickerColor(Theme::ink(), look));
  p.drawText(QPointF(x, baseline), label);
  x += metrics.horizontalAdvance(label) + 6;
  drawSymbol(p, "pan-down", QRectF(x, mid - 4.5, 9, 9), targetPickerColor(Theme::dorvText(), look),
             PaintedFontWeight::bold);
}

}  // namespace quindle::app
