/*
 * Shows a running meeting by polling and by observing. One timer redraws the clock from the
 * model's start time, a second moves the two meters, and the note follows the model's meetingNote
 * through a subscription. The constructor builds the widgets first, then fills each display once
 * by hand before its timer starts, so nothing waits for a first timeout. Control goes back to the
 * model in one place, the stop button. The panel holds the model by reference, so the model must
 * outlive it.
 */
#include "app/windows/file/MeetingPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/file/FileAreaState.h"
#include "app/windows/file/NoteBox.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QString meetingText(const char* key) { return QString::fromStdString(core::T(core::LS(key))); }

// A meter falls back by this much of its height per refresh: a voice's pauses between blocks do not make
// it flicker to nothing, and a source that goes silent is seen to within a second.
constexpr double kMeterFall = 0.08;

}  // namespace

MeetingPanel::MeetingPanel(FileJobModel& job, std::function<FileJobModel::Date()> now, QWidget* parent)
    : QWidget(parent), job_(job), now_(std::move(now)) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(14);
  column->setContentsMargins(20, 26, 20, 26);
  column->setAlignment(Qt::AlignHCenter);

  auto* badge = new SymbolMark("system-users-speaking", 24, Theme::rec(), 64, this, PaintedFontWeight::semibold);
  badge->setCircle(Theme::rec(), 0.14);
  column->addWidget(badge, 0, Qt::AlignHCenter);
  column->addWidget(new WindowText(meetingText("Das Meeting wird aufgenommen"),
                                   {20, PaintedFontWeight::semibold, PaintedFontDesign::serif}, Theme::ink(), this,
                                   Qt::AlignHCenter));
  clock_ = new WindowText(QString(), {34, PaintedFontWeight::semibold, PaintedFontDesign::serif, true},
                          Theme::dorvText(), this, Qt::AlignHCenter);
  column->addWidget(clock_);
  column->addWidget(
      new WindowText(meetingText("Dein Mikrofon und der Ton des Computers (die anderen im Call) · alles bleibt auf "
                                 "diesem Computer"),
                     {12}, Theme::muted(), this, Qt::AlignHCenter));

  // One meter per source: a microphone that hears nothing shows while the meeting records, not on its page.
  auto* meters = new QGridLayout();
  meters->setHorizontalSpacing(10);
  meters->setVerticalSpacing(6);
  int row = 0;
  // The pairs hold the addresses of the member pointers, so creating a bar through *meter sets
  // microphone_ or systemSound_ itself. Both must be set before showLevels() runs.
  for (auto [meter, name] : {std::pair{&microphone_, "Mikrofon"}, std::pair{&systemSound_, "Ton des Computers"}}) {
    auto* label = new WindowText(meetingText(name), {12}, Theme::muted(), this);
    *meter = new DorvBar(0, this);
    (*meter)->setAccessibleName(label->text());
    (*meter)->setFixedWidth(180);
    meters->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    meters->addWidget(*meter, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    ++row;
  }
  // Equal stretch on both columns, with names aligned right and bars aligned left, makes each pair
  // meet at the middle of the panel.
  meters->setColumnStretch(0, 1);
  meters->setColumnStretch(1, 1);
  column->addLayout(meters);

  note_ = new NoteBox(this);
  column->addWidget(note_);

  stop_ = new DorvButton(meetingText("Meeting beenden und umwandeln"), Theme::rec(), this);
  stop_->setFixedWidth(280);
  column->addWidget(stop_, 0, Qt::AlignHCenter);
  connect(stop_, &QAbstractButton::clicked, this, [this] { job_.stopMeeting(); });

  // The callback ignores the value it is handed, and showNote() reads the model again, so the
  // first display and later changes take the same path.
  noteChanged_ = job_.meetingNote.observe([this](const auto&) { showNote(); });
  showNote();
  // Calls now_ while still constructing, so it must hold a function by here: an empty
  // std::function throws when called.
  tick();
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();
  showLevels();
  levelTimer_.setInterval(100);
  connect(&levelTimer_, &QTimer::timeout, this, [this] { showLevels(); });
  levelTimer_.start();
}

void MeetingPanel::showLevels() {
  const auto& levels = job_.meetingLevels();
  const auto show = [](DorvBar* meter, double level) {
    // A louder level is taken at once, a quieter one only as far as the fall allows: a meter at
    // 0.50 with a level of 0.10 goes to 0.42, then 0.34, until it reaches 0.10. As the level is at
    // least 0, the meter never sinks below 0.
    const double shown = std::max(level, meter->value() - kMeterFall);
    if (shown != meter->value()) meter->setValue(shown);
  };
  // Without levels both sources count as silent, so the meters sink step by step instead of
  // jumping to zero. Relaxed loads are enough because each level is shown by itself and no other
  // data is read on the strength of it.
  show(microphone_, levels ? levels->microphone.load(std::memory_order_relaxed) : 0.0);
  show(systemSound_, levels ? levels->systemSound.load(std::memory_order_relaxed) : 0.0);
}

QString MeetingPanel::clockText() const { return clock_->text(); }
// Asks for the note's own hidden flag; isVisible() would also be false while the panel or its
// window is not shown.
bool MeetingPanel::noteShown() const { return !note_->isHidden(); }

void MeetingPanel::tick() {
  clock_->setText(QString::fromStdString(meetingClock(job_.meetingStartedAt.get(), now_())));
}

void MeetingPanel::showNote() {
  const auto& note = job_.meetingNote.get();
  note_->setText(note ? QString::fromStdString(*note) : QString());
  // An empty note still counts as a note here: only a missing one hides the box.
  note_->setVisible(note.has_value());
}

void MeetingPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 16, 16);
  p.fillPath(card, themeColor(this, Theme::card()));
  p.setPen(QPen(themeColor(this, Theme::rec(), 0.4), 2));
  p.setBrush(Qt::NoBrush);
  // The pen is 2 wide and centred on its path, so the path lies 1 inside the edge to keep the
  // whole stroke within the widget; the radius shrinks from 16 to 15 to stay parallel to the
  // card's corner.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
}

}  // namespace quindle::app
