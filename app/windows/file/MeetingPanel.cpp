#include "app/windows/file/MeetingPanel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/base/KeyNames.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/file/FileAreaState.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"

namespace quindle::app {
namespace {

QString meetingText(const char* key) { return QString::fromStdString(KeyNames::linuxT(core::LS(key))); }

// The note's box: the warning's soft colour behind it, rounded.
class NoteBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themeColor(this, Theme::warnSoft()));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

MeetingPanel::MeetingPanel(FileJobModel& job, std::function<FileJobModel::Date()> now, QWidget* parent)
    : QWidget(parent), job_(job), now_(std::move(now)) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(14);
  column->setContentsMargins(20, 26, 20, 26);
  column->setAlignment(Qt::AlignHCenter);

  auto* badge = new SymbolMark("person.2.wave.2.fill", 24, Theme::rec(), 64, this, HUDFontWeight::semibold);
  badge->setCircle(Theme::rec(), 0.14);
  column->addWidget(badge, 0, Qt::AlignHCenter);
  column->addWidget(new WindowText(meetingText("Das Meeting wird aufgenommen"),
                                   {20, HUDFontWeight::semibold, HUDFontDesign::serif}, Theme::ink(), this,
                                   Qt::AlignHCenter));
  clock_ = new WindowText(QString(), {34, HUDFontWeight::semibold, HUDFontDesign::serif, true}, Theme::dorvText(), this,
                          Qt::AlignHCenter);
  column->addWidget(clock_);
  column->addWidget(
      new WindowText(meetingText("Dein Mikrofon und der Ton des Macs (die anderen im Call) · alles bleibt auf "
                                 "diesem Mac"),
                     {12}, Theme::muted(), this, Qt::AlignHCenter));

  noteBox_ = new NoteBox(this);
  auto* noteRow = new QHBoxLayout(noteBox_);
  noteRow->setContentsMargins(10, 10, 10, 10);
  noteRow->setSpacing(6);
  noteRow->addWidget(new SymbolMark("exclamationmark.triangle.fill", 12, Theme::warnText(), 14, noteBox_), 0,
                     Qt::AlignTop);
  note_ = new WindowText(QString(), {12, HUDFontWeight::semibold}, Theme::warnText(), noteBox_);
  noteRow->addWidget(note_, 1);
  column->addWidget(noteBox_);

  stop_ = new DorvButton(meetingText("Meeting beenden und umwandeln"), Theme::rec(), this);
  stop_->setFixedWidth(280);
  column->addWidget(stop_, 0, Qt::AlignHCenter);
  connect(stop_, &QAbstractButton::clicked, this, [this] { job_.stopMeeting(); });

  noteChanged_ = job_.meetingNote.observe([this](const auto&) { showNote(); });
  showNote();
  tick();
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();
}

QString MeetingPanel::clockText() const { return clock_->text(); }
bool MeetingPanel::noteShown() const { return !noteBox_->isHidden(); }

void MeetingPanel::tick() {
  clock_->setText(QString::fromStdString(meetingClock(job_.meetingStartedAt.get(), now_())));
}

void MeetingPanel::showNote() {
  const auto& note = job_.meetingNote.get();
  // The note names the Mac's privacy setting; the table gives the Linux words for it.
  note_->setText(note ? QString::fromStdString(KeyNames::linuxWords(*note, KeyNames::Words::german)) : QString());
  noteBox_->setVisible(note.has_value());
}

void MeetingPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 16, 16);
  p.fillPath(card, themeColor(this, Theme::card()));
  p.setPen(QPen(themeColor(this, Theme::rec(), 0.4), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
}

}  // namespace quindle::app
