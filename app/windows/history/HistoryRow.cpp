#include "app/windows/history/HistoryRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/AccessibleParts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/RowButton.h"
#include "app/windows/history/HistoryRules.h"
#include "core/L10n.h"
#include "platform/foundation/dates/SkeletonDate.h"

namespace quindle::app {
namespace {

using core::LS;
using core::T;

QColor historyRowColor(const QWidget* w, const DynamicColor& c, double opacity = 1) {
  const Rgba r = c.resolve(controlAppearance(w));
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha * opacity));
}

// A symbol painted in a square of its own.
class Symbol final : public QWidget {
 public:
  Symbol(std::string name, DynamicColor color, int size, QWidget* parent)
      : QWidget(parent), name_(std::move(name)), color_(std::move(color)) {
    markDecoration(this);
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawSymbol(p, name_, QRectF(rect()), historyRowColor(this, color_), PaintedFontWeight::semibold);
  }

 private:
  std::string name_;
  DynamicColor color_;
};

// The status as stored, 10.5 pt semibold in its colour on a capsule of the colour at 12 %.
class Badge final : public QWidget {
 public:
  Badge(QString text, DynamicColor color, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), color_(std::move(color)) {
    markPaintedText(this, text_);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }
  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetricsF m(areaFont(10.5, QFont::DemiBold));
    return {static_cast<int>(std::ceil(std::min(260.0, m.horizontalAdvance(text_)) + 14)),
            static_cast<int>(std::ceil(m.height() + 4))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(historyRowColor(this, color_, 0.12));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QFont f = areaFont(10.5, QFont::DemiBold);
    const QFontMetricsF m(f);
    p.setFont(f);
    p.setPen(historyRowColor(this, color_));
    p.drawText(QPointF(7, 2 + m.ascent()), m.elidedText(text_, Qt::ElideRight, r.width() - 14));
  }

 private:
  QString text_;
  DynamicColor color_;
};

// A one-line text as wide as it is.
ClampedLabel* plainLabel(const QString& text, double size, QFont::Weight weight, const DynamicColor& color,
                         QWidget* parent) {
  const QFont font = areaFont(size, weight);
  auto* label = new ClampedLabel(text, font, color, 1, parent);
  label->setFixedWidth(static_cast<int>(std::ceil(std::min(400.0, QFontMetricsF(font).horizontalAdvance(text)))) + 1);
  return label;
}

DynamicColor statusColor(const std::string& status) {
  switch (history::statusTone(status)) {
    case history::StatusTone::ok:
      return Theme::ok();
    case history::StatusTone::rec:
      return Theme::rec();
    case history::StatusTone::bronze:
      break;
  }
  return Theme::bronze();
}

}  // namespace

QString HistoryRow::dateText(History::Date date) {
  return qstr(platform::dates::formatSkeleton(History::timeOf(date), "EEEEdMMMMHm", core::L10n::current()));
}

QString HistoryRow::emptyText() {
  return qstr(T(LS("Noch kein Text. Die Aufnahme ist gesichert, «Jetzt umwandeln» holt den Text.")));
}

HistoryRow::HistoryRow(const History::Entry& entry, HistoryRowState state, HistoryRowActions actions, QWidget* parent)
    : QWidget(parent), entry_(entry), state_(state) {
  const bool discarded = entry.kind == History::Kind::discarded;
  setMinimumHeight(kLeastHeight);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  const std::string icon = entry.kind == History::Kind::file ? "text-x-generic-lines"
                           : discarded                       ? "dialog-error"
                                                             : "audio-input-microphone";
  top->addWidget(new Symbol(icon, discarded ? Theme::bronze() : Theme::dorv(), 13, this));
  top->addWidget(plainLabel(dateText(entry.date), 12, QFont::DemiBold, Theme::ink(), this));
  auto* label =
      new ClampedLabel(QStringLiteral("· ") + qstr(History::label(entry)), areaFont(12), Theme::muted(), 1, this);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  top->addWidget(label, 1);
  if (entry.status) top->addWidget(new Badge(shownText(qstr(*entry.status)), statusColor(*entry.status), this));
  column->addLayout(top);

  const bool empty = entry.text.empty();
  // After a failed conversion the recording is tried again, and the row says so: it was not silence.
  const bool failed = discarded && entry.status && entry.status->starts_with(T(LS("Umwandlung fehlgeschlagen")));
  const QString none =
      failed
          ? qstr(T(LS("Die Umwandlung ist fehlgeschlagen. Die Aufnahme ist gesichert, «Erneut umwandeln» versucht es "
                      "noch einmal.")))
          : emptyText();
  text_ = new ClampedLabel(empty ? none : qstr(entry.text), areaFont(12.5), empty ? Theme::muted() : Theme::ink(),
                           state.expanded ? 0 : 2, this);
  text_->setSelectable(true);
  column->addWidget(text_);

  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  const auto add = [&](const LS& title, std::string symbol, DynamicColor tint, std::function<void()> action) {
    auto* button = new RowButton(qstr(T(title)), std::move(symbol), std::move(tint), this);
    QObject::connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
      if (action) action();
    });
    line->addWidget(button, 1);
  };
  if (discarded && state.converting) {
    auto* place = new QWidget(this);
    auto* row = new QHBoxLayout(place);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch(1);
    auto* spinner = new QProgressBar(place);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    row->addWidget(spinner);
    row->addWidget(plainLabel(qstr(T(LS("Wird umgewandelt …"))), 11.5, QFont::Normal, Theme::ink(), place));
    row->addStretch(1);
    line->addWidget(place, 1);
  } else if (discarded) {
    add(failed ? LS("Erneut umwandeln") : LS("Jetzt umwandeln"), "waveform", Theme::dorv(), actions.convert);
  }
  if (!discarded) {
    add(state.copied ? LS("Kopiert") : LS("Kopieren"), state.copied ? "checkmark" : "edit-copy", Theme::ink(),
        actions.copy);
    if (history::isLongText(entry.text)) {
      add(state.expanded ? LS("Zuklappen") : LS("Ganz lesen"), state.expanded ? "pan-up" : "pan-down", Theme::dorv(),
          actions.toggle);
    }
    add(LS("Exportieren"), "go-down-circle", Theme::ink(), actions.exportOne);
  }
  add(LS("Löschen"), "trash", Theme::rec(), actions.remove);
  column->addLayout(line);
}

int HistoryRow::heightAt(int width) const { return std::max(minimumHeight(), contentHeightAt(width)); }

int HistoryRow::contentHeightAt(int width) const { return layout()->totalHeightForWidth(width); }

void HistoryRow::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool discarded = entry_.kind == History::Kind::discarded;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
  p.setBrush(historyRowColor(this, Theme::card()));
  p.setPen(QPen(discarded ? historyRowColor(this, Theme::bronze(), 0.5) : historyRowColor(this, Theme::line()), 1));
  p.drawPath(shape);
}

}  // namespace quindle::app
