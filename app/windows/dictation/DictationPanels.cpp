#include "app/windows/dictation/DictationPanels.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/base/KeyHints.h"
#include "app/base/WorkingKeys.h"
#include "app/model/AppState.h"
#include "app/model/Settings.h"
#include "app/theme/AccessibleParts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/dictation/DictationShapes.h"
#include "app/windows/dictation/DictationTexts.h"
#include "app/windows/dictation/RollingClock.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/ThemedLabel.h"

namespace quindle::app {

namespace {

constexpr int kCopiedMilliseconds = 1400;

QColor dictationPanelsColor(const DynamicColor& c, Appearance appearance) {
  const Rgba r = c.resolve(appearance);
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha));
}

ThemedLabel* label(QWidget* parent, const QString& text, ThemedLabel::Style style) {
  auto* made = new ThemedLabel(std::move(style), parent);
  made->setText(text);
  return made;
}

ThemedLabel::Style serifTitle(double size, DynamicColor color) {
  return {.size = size, .weight = QFont::DemiBold, .design = FontDesign::serif, .color = std::move(color)};
}

ThemedLabel::Style muted(double size, bool centred, bool wrap = true) {
  return {.size = size, .color = Theme::muted(), .centred = centred, .wrap = wrap};
}

QVBoxLayout* stack(QWidget* panel, int spacing, int margin) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, margin, 0, margin);
  layout->setSpacing(spacing);
  return layout;
}

// The result's text box: card, hairline border, radius 12, 14 inside.
class TextCard final : public QWidget {
 public:
  explicit TextCard(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearanceOf(*this);
    p.setPen(QPen(dictationPanelsColor(Theme::line(), look), 1));
    p.setBrush(dictationPanelsColor(Theme::card(), look));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

// A toolkit widget whose text takes the window's ink (and accent) when it paints: the window's appearance
// may be chosen after the widget was made, so colours resolved in the constructor could be the other
// appearance's (dark ink in a dark window).
template <class Base>
class Inked final : public Base {
 public:
  using Base::Base;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const Appearance look = appearanceOf(*this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, dictationPanelsColor(Theme::ink(), look));
    palette.setColor(QPalette::WindowText, dictationPanelsColor(Theme::ink(), look));
    palette.setColor(QPalette::Highlight, dictationPanelsColor(Theme::dorv(), look));
    if (palette != this->palette()) this->setPalette(palette);
    Base::paintEvent(event);
  }
};

// The check box draws its own square: the style draws it in the window's shades, which left the empty box
// on the dark paper at about 1.1:1, not to be seen. Its edge takes the muted text colour (well past the 3:1
// a control's edge needs on paper and card), its inside the card; ticked, it is filled with the accent and
// carries a white tick. The label and the focus frame are the style's.
class PageCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter p(this);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    if (hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
    QStyleOptionButton labelOption = option;
    labelOption.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    style()->drawControl(QStyle::CE_CheckBoxLabel, &labelOption, &p, this);

    const Appearance look = appearanceOf(*this);
    const double side = std::min(indicator.width(), indicator.height()) - 2;
    const QRectF square(indicator.center().x() + 0.5 - side / 2, indicator.center().y() + 0.5 - side / 2, side, side);
    p.setRenderHint(QPainter::Antialiasing);
    const bool ticked = isChecked();
    p.setPen(QPen(dictationPanelsColor(ticked ? Theme::dorv() : Theme::muted(), look), 1.5));
    p.setBrush(dictationPanelsColor(ticked ? Theme::dorv() : Theme::card(), look));
    p.drawRoundedRect(square.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    if (ticked) {
      QPen tick(Qt::white, std::max(1.5, side / 8));
      tick.setCapStyle(Qt::RoundCap);
      tick.setJoinStyle(Qt::RoundJoin);
      p.setPen(tick);
      p.setBrush(Qt::NoBrush);
      const QPointF points[] = {square.topLeft() + QPointF(side * 0.25, side * 0.52),
                                square.topLeft() + QPointF(side * 0.43, side * 0.70),
                                square.topLeft() + QPointF(side * 0.76, side * 0.32)};
      p.drawPolyline(points, 3);
    }
  }
};

}  // namespace

// The panel holds the focus for Return when it is shown, but is no stop of Tab: it is no control.
DictationPanel::DictationPanel(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::ClickFocus); }

void DictationPanel::keyPressEvent(QKeyEvent* event) {
  if (returnButton_ != nullptr && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    returnButton_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Ready.

IdlePanel::IdlePanel(const MainModels& models, QWidget* parent) : DictationPanel(parent), models_(models) {
  QVBoxLayout* layout = stack(this, 16, 8);
  mic_ = new MicCircleButton(this);
  returnButton_ = mic_;
  AppState& state = models_.state;
  connect(mic_, &QAbstractButton::clicked, this, [&state] { state.startRecording(); });
  layout->addWidget(mic_, 0, Qt::AlignHCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(label(this, uiText("Bereit zur Aufnahme"),
                         [] {
                           ThemedLabel::Style s = serifTitle(22, Theme::ink());
                           s.centred = true;
                           return s;
                         }()),
                   0, Qt::AlignHCenter);
  hint_ = label(this, {}, muted(12, true));
  texts->addWidget(hint_);
  layout->addLayout(texts);
  // What this desktop lacks, each function with its fix, whole: the field's notice sends the user here.
  if (models_.desktopMissing != nullptr && !models_.desktopMissing->empty()) {
    QString text = uiText("Auf diesem Desktop fehlt:");
    for (const std::string& line : *models_.desktopMissing)
      text += QStringLiteral("\n• ") + QString::fromStdString(line);
    missing_ = label(this, text, muted(12, false));
    layout->addWidget(missing_);
  }
  savePage_ = new Inked<PageCheckBox>(uiText("Jedes Diktat zusätzlich als HTML-Seite speichern"), this);
  savePage_->setFont(windowFont(12));
  Settings& settings = models_.settings;
  savePage_->setChecked(settings.saveDictationHTML.get());
  connect(savePage_, &QCheckBox::toggled, this, [&settings](bool on) { settings.saveDictationHTML.set(on); });
  saveWatch_ = settings.saveDictationHTML.observe([this](const bool& on) {
    if (savePage_->isChecked() != on) savePage_->setChecked(on);
  });
  layout->addWidget(savePage_, 0, Qt::AlignLeft);
  readyWatch_ = state.modelReady.observe([this](const bool&) { showHint(); });
  keysWatch_ = WorkingKeys::observe([this](const WorkingKeys&) { showHint(); });
  showHint();
}

void IdlePanel::showHint() {
  hint_->setText(models_.state.modelReady.get()
                     ? QString::fromStdString(KeyHints::dictationArea())
                     : uiText("Das Sprachmodell wird noch vorbereitet (nach einem Update einmalig 2 bis 3 Minuten)"));
}

// Download.

DownloadPanel::DownloadPanel(const AppStatePhase& phase, QWidget* parent) : DictationPanel(parent) {
  QVBoxLayout* layout = stack(this, 10, 0);
  layout->addWidget(label(this, uiText("Die Spracherkennung wird eingerichtet"), serifTitle(19, Theme::ink())));
  bar_ = new DorvBar(phase.progress, this);
  layout->addWidget(bar_);
  percent_ = label(this, {}, muted(12, false));
  layout->addWidget(percent_);
  setProgress(phase);
}

void DownloadPanel::setProgress(const AppStatePhase& phase) {
  bar_->setValue(phase.progress);
  percent_->setText(
      QString::fromStdString(DictationTexts::downloadLine(phase.progress, phase.totalBytes, phase.presentBytes)));
}

// Recording.

RecordingPanel::RecordingPanel(const MainModels& models, QWidget* parent) : DictationPanel(parent) {
  QVBoxLayout* layout = stack(this, 16, 0);
  AppState& state = models.state;
  rings_ = new LevelRings(state.level.get(), this);
  layout->addWidget(rings_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(this, uiText("Aufnahme läuft"),
                         [] {
                           ThemedLabel::Style s = serifTitle(22, Theme::ink());
                           s.centred = true;
                           return s;
                         }()),
                   0, Qt::AlignHCenter);
  clock_ = new RollingClock(QString::fromStdString(DictationTexts::clock(state.elapsed.get())), this);
  texts->addWidget(clock_, 0, Qt::AlignHCenter);
  layout->addLayout(texts);
  auto* stop = new DorvButton(uiText("Aufnahme beenden"), Theme::rec(), this);
  stop->setSymbol("media-playback-stop");
  returnButton_ = stop;
  connect(stop, &QAbstractButton::clicked, this, [&state] { state.stopAndTranscribe(); });
  layout->addWidget(stop, 0, Qt::AlignHCenter);
  saving_ = label(this, {}, muted(11, true));
  layout->addWidget(saving_);
  // What the line says of saving is what the recording's file does, from the start and as it changes.
  const auto showSaving = [this](const std::optional<std::string>& notKept) {
    saving_->setText(notKept
                         ? QString::fromStdString(*notKept) + QStringLiteral(". ") +
                               uiText("Die Aufnahme läuft im Arbeitsspeicher weiter. Fenster schliessen ist ok.")
                         : uiText("Das Audio wird laufend auf deinem Computer gespeichert. Fenster schliessen ist ok, "
                                  "die Aufnahme läuft weiter."));
  };
  showSaving(state.recordingNotKept.get());
  keptWatch_ = state.recordingNotKept.observe(showSaving);
  // Only the rings and the clock follow the meter's 30 updates a second.
  levelWatch_ = state.level.observe([this](const float& level) { rings_->setLevel(level); });
  // The clock's text changes once a second: the other 29 updates make no text.
  shownTime_ = DictationTexts::minutesSeconds(state.elapsed.get());
  elapsedWatch_ = state.elapsed.observe([this](const double& seconds) {
    const DictationTexts::MinutesSeconds time = DictationTexts::minutesSeconds(seconds);
    if (time.minutes == shownTime_.minutes && time.seconds == shownTime_.seconds) return;
    shownTime_ = time;
    clock_->setText(QString::fromStdString(DictationTexts::clock(seconds)));
  });
}

QAbstractButton& RecordingPanel::stopButton() const { return *returnButton_; }

// Converting.

TranscribingPanel::TranscribingPanel(const MainModels& models, QWidget* parent)
    : DictationPanel(parent), models_(models) {
  QVBoxLayout* layout = stack(this, 14, 10);
  layout->addWidget(new SpinnerWheel(this), 0, Qt::AlignHCenter);
  ThemedLabel::Style title = serifTitle(22, Theme::ink());
  title.centred = true;
  title_ = label(this, {}, title);
  layout->addWidget(title_, 0, Qt::AlignHCenter);
  subtitle_ = label(this, {}, muted(12, true, false));
  layout->addWidget(subtitle_, 0, Qt::AlignHCenter);
  cancel_ = new PaperButton(uiText("Abbrechen"), this);
  cancel_->setFixedWidth(160);
  connect(cancel_, &QAbstractButton::clicked, this, [this] { cancel(); });
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  readyWatch_ = models_.state.modelReady.observe([this](const bool&) { showTexts(); });
  showTexts();
}

QAbstractButton& TranscribingPanel::cancelButton() const { return *cancel_; }

void TranscribingPanel::showTexts() {
  const bool ready = models_.state.modelReady.get();
  title_->setText(ready ? uiText("Wird umgewandelt …") : uiText("Wird vorbereitet …"));
  subtitle_->setText(ready ? uiText("Lokal auf deinem Computer")
                           : uiText("Sprachmodell lädt nach dem Start, rund 20 Sekunden"));
}

void TranscribingPanel::cancel() {
  AppState& state = models_.state;
  const double seconds = state.lastRecordingSeconds.get();
  if (!(seconds > DictationTexts::kAskAbove)) {
    state.cancelTranscription();
    return;
  }
  if (question_ != nullptr) return;
  const DictationTexts::MinutesSeconds length = DictationTexts::minutesSeconds(seconds);
  // Not blocking: the conversion goes on behind the question, and a phase change takes the panel and
  // the question with it.
  auto* box = new QMessageBox(this);
  box->setIcon(QMessageBox::Question);
  box->setText(uiText("Dein Diktat von %1 Min. %2 Sek. wirklich verwerfen?",
                      {std::to_string(length.minutes), std::to_string(length.seconds)}));
  box->setInformativeText(
      uiText("Das Audio bleibt gespeichert. Rechtsklick auf das Tray-Symbol → Letztes Diktat erneut umwandeln."));
  QPushButton* discard = box->addButton(uiText("Verwerfen"), QMessageBox::DestructiveRole);
  QPushButton* keep = box->addButton(uiText("Weiter umwandeln"), QMessageBox::RejectRole);
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  discard->setObjectName("discard");
  keep->setObjectName("keep");
  connect(discard, &QAbstractButton::clicked, this, [&state] { state.cancelTranscription(); });
  // However it closes, the question is gone and the next "Abbrechen" asks again.
  connect(box, &QDialog::finished, this, [this, box] {
    if (question_ == box) question_ = nullptr;
    box->deleteLater();
  });
  question_ = box;
  box->open();
}

void TranscribingPanel::hideEvent(QHideEvent* event) {
  if (question_ != nullptr) question_->close();
  DictationPanel::hideEvent(event);
}

// Result.

ResultPanel::ResultPanel(const MainModels& models, std::string text, std::optional<std::filesystem::path> page,
                         QWidget* parent)
    : DictationPanel(parent), models_(models), text_(std::move(text)), page_(std::move(page)) {
  QVBoxLayout* layout = stack(this, 12, 0);
  layout->addWidget(new Kicker(uiText("Dein Diktat"), Theme::muted(), this), 0, Qt::AlignLeft);
  auto* card = new TextCard(this);
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(14, 14, 14, 14);
  box_ = new Inked<QTextEdit>(card);
  // Named by the title above it: a screen reader reaching the box says what it holds. The box itself reads
  // out its text; the viewport under it would be heard as an empty container.
  box_->setAccessibleName(uiText("Dein Diktat"));
  markDecoration(box_->viewport());
  box_->setReadOnly(true);
  box_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box_->setFrameShape(QFrame::NoFrame);
  box_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  box_->setFont(windowFont(16, QFont::Normal, FontDesign::serif));
  QPalette palette = box_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  box_->setPalette(palette);
  box_->viewport()->setAutoFillBackground(false);
  box_->setPlainText(QString::fromStdString(text_));
  box_->setMinimumHeight(80);
  box_->setMaximumHeight(260);
  // As high as the text needs at the box's width in the window (the area's margin of 20 and the card's 14
  // on each side), between 80 and 260. Measured on a document of its own: the box's own one is laid out for
  // the width the box has before it is shown, a fraction of its real one, and read a two-line text as 260.
  QTextDocument measure;
  measure.setDefaultFont(box_->font());
  measure.setDocumentMargin(box_->document()->documentMargin());
  measure.setPlainText(box_->toPlainText());
  measure.setTextWidth(kMainViewWidth - 2 * 20 - 2 * 14);
  box_->setFixedHeight(std::clamp(static_cast<int>(std::ceil(measure.size().height())) + 4, 80, 260));
  inside->addWidget(box_);
  layout->addWidget(card);
  layout->addWidget(label(this, uiText("Schon in der Zwischenablage, einfach Strg+V."), muted(11, false)));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  new_ = new PaperButton(uiText("Neu"), this);
  asPage_ = new PaperButton(uiText("Als Seite"), this);
  copy_ = new DorvButton(uiText("Kopieren"), Theme::dorv(), this);
  new_->setSymbol("audio-input-microphone");
  asPage_->setSymbol("x-office-document");
  copy_->setSymbol("edit-copy");
  returnButton_ = copy_;
  AppState& state = models_.state;
  connect(new_, &QAbstractButton::clicked, this, [&state] { state.startRecording(); });
  connect(asPage_, &QAbstractButton::clicked, this, [this] { openPage(); });
  connect(copy_, &QAbstractButton::clicked, this, [this] { copy(); });
  row->addWidget(new_);
  row->addWidget(asPage_);
  row->addWidget(copy_);
  row->addStretch(1);
  layout->addLayout(row);
}

QAbstractButton& ResultPanel::newButton() const { return *new_; }
QAbstractButton& ResultPanel::pageButton() const { return *asPage_; }
QAbstractButton& ResultPanel::copyButton() const { return *copy_; }

void ResultPanel::copy() {
  models_.state.copyResult();
  setCopied(true);
  // Each press schedules its own reset; a reset does not look at later presses.
  QTimer::singleShot(kCopiedMilliseconds, this, [this] { setCopied(false); });
}

void ResultPanel::setCopied(bool copied) {
  copied_ = copied;
  copy_->setText(copied ? uiText("Kopiert") : uiText("Kopieren"));
  copy_->setSymbol(copied ? "checkmark" : "edit-copy");
  copy_->updateGeometry();
}

void ResultPanel::openPage() {
  // One text is written at most once: the page written for it is opened again.
  if (!page_) page_ = models_.state.saveDictationPage(text_);
  if (page_ && models_.openFile) models_.openFile(*page_);
}

// Failure.

ErrorPanel::ErrorPanel(const MainModels& models, const std::string& message, QWidget* parent) : DictationPanel(parent) {
  QVBoxLayout* layout = stack(this, 12, 0);
  layout->addWidget(label(this, uiText("Das hat nicht geklappt"), serifTitle(20, Theme::rec())));
  message_ = label(this, QString::fromStdString(message), {.size = 13, .color = Theme::ink(), .wrap = true});
  layout->addWidget(message_);
  AppState& state = models.state;
  // Files that do not load are mended by fetching them again; loading again only helps a folder that was
  // moved away and is back. The cause names paths and a parser's words: it waits behind its detail.
  const std::optional<std::string>& cause = state.modelFailure();
  const bool cannotLoad = cause.has_value() && message == AppState::cannotLoadText();
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  if (cannotLoad) {
    auto* reload = new DorvButton(uiText("Modell neu laden"), Theme::dorv(), this);
    reload->setSymbol("go-down-circle");
    connect(reload, &QAbstractButton::clicked, this, [&state] { state.reloadModel(); });
    reload_ = reload;
    row->addWidget(reload_);
    auto* retry = new PaperButton(uiText("Erneut versuchen"), this);
    retry->setSymbol("view-refresh");
    retry_ = retry;
  } else {
    auto* retry = new DorvButton(uiText("Erneut versuchen"), Theme::dorv(), this);
    retry->setSymbol("view-refresh");
    retry_ = retry;
  }
  // With the model files present a recording starts, prepared or not; without them the download.
  connect(retry_, &QAbstractButton::clicked, this, [&state] { state.retryAfterError(); });
  row->addWidget(retry_);
  if (cannotLoad) {
    details_ = new PaperButton(uiText("Technische Details"), this);
    row->addWidget(details_);
  }
  row->addStretch(1);
  layout->addLayout(row);
  if (cannotLoad) {
    cause_ = label(this, QString::fromStdString(*cause), muted(11, false));
    cause_->hide();
    layout->addWidget(cause_);
    connect(details_, &QAbstractButton::clicked, this, [this] { cause_->setVisible(!cause_->isVisible()); });
  }
}

QAbstractButton& ErrorPanel::retryButton() const { return *retry_; }

}  // namespace quindle::app
