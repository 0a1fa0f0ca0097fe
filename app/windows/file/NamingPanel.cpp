#include "app/windows/file/NamingPanel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/theme/AccessibleParts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaScrollBar.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/file/NoteBox.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QString namingText(const core::LS& text) { return QString::fromStdString(core::T(text)); }

DynamicColor speakerColor(std::size_t i) {
  const Rgba c = Theme::speakerColor(i);
  const auto word = static_cast<std::uint32_t>(std::lround(c.red * 255)) << 16 |
                    static_cast<std::uint32_t>(std::lround(c.green * 255)) << 8 |
                    static_cast<std::uint32_t>(std::lround(c.blue * 255));
  // The darkest of them (the first, 0x4E305C) vanished on the dark card: there the dot is lifted towards white.
  return DynamicColor::fixed(word, mix(word, 0xFFFFFF, 0.35));
}

// The divider under each row, a hairline in the line colour.
class Divider final : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    markDecoration(this);
    setFixedHeight(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), themeColor(this, Theme::line())); }
};

// The speaker list: as tall as its rows at the width it gets, up to its maximum height. A plain scroll
// area answers the size its rows had when it was first asked, at no particular width, so rows made anew
// by a re-separation would keep the old list's height, and two speakers where there was one would scroll
// in a slit of one row. New rows count once they are shown, which the toolkit does after the rebuild: the
// list's own layout request tells when.
class SpeakerList final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  [[nodiscard]] bool hasHeightForWidth() const override { return widget() != nullptr; }
  [[nodiscard]] int heightForWidth(int width) const override {
    const QWidget* rows = widget();
    if (rows == nullptr) return QScrollArea::heightForWidth(width);
    const int frame = 2 * frameWidth();
    const int inner = width - frame - verticalScrollBar()->sizeHint().width();
    const int height = rows->hasHeightForWidth() ? rows->heightForWidth(inner) : rows->sizeHint().height();
    return std::min(maximumHeight(), height + frame);
  }
  [[nodiscard]] QSize sizeHint() const override {
    const QWidget* rows = widget();
    if (rows == nullptr) return QScrollArea::sizeHint();
    const int width = rows->sizeHint().width() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    return {width, heightForWidth(width)};
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

// The people drop-down. Its list is a window of its own, which the style draws as a menu, and a menu
// without a window has the toolkit's light palette: before each opening it takes the drop-down's own,
// that of the window it sits in.
class PeoplePicker final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override {
    view()->window()->setPalette(palette());
    QComboBox::showPopup();
  }
};

}  // namespace

std::string namingHint(const std::optional<core::Transcript>& transcript, std::optional<int> separatedAgainFor) {
  // The voices could not be told apart: why, and what to do, rather than a single voice that was not heard.
  if (transcript && transcript->note) return *transcript->note;
  // After "Neu trennen" the hint says what that separation found; advising the step just taken again would
  // tell the user nothing.
  if (transcript && separatedAgainFor) {
    if (transcript->speakerCount > 1) {
      return core::T(
          core::LS("Die neue Trennung hat %1 verschiedene Stimmen gefunden. Trag einen Namen ein oder lass das Feld "
                   "leer, dann steht «Sprecher 1, 2 …». Die Fassung ohne Namen ist gespeichert.",
                   transcript->speakerCount));
    }
    if (*separatedAgainFor >= 2) {
      return core::T(
          core::LS("Auch die neue Trennung für %1 Personen hat nur eine Stimme gefunden: Für die App klingen die "
                   "Stimmen gleich, oder eine spricht zu kurz. Der Text ist vollständig, die Fassung ohne Namen ist "
                   "gespeichert.",
                   *separatedAgainFor));
    }
    return core::T(
        core::LS("Auch die neue Trennung hat nur eine Stimme gefunden: Für die App klingen die Stimmen gleich, oder "
                 "eine spricht zu kurz. Der Text ist vollständig, die Fassung ohne Namen ist gespeichert."));
  }
  if (!transcript || transcript->speakerCount <= 1) {
    return core::T(
        core::LS("Die App hat nur eine Stimme gehört. Waren es mehr Personen, wähle unten die Anzahl und klick «Neu "
                 "trennen». Die Fassung ohne Namen ist schon gespeichert."));
  }
  return core::T(
      core::LS("Die App hat %1 verschiedene Stimmen gehört. Trag einen Namen ein oder lass das Feld "
               "leer, dann steht «Sprecher 1, 2 …». Die Fassung ohne Namen ist schon gespeichert.",
               transcript->speakerCount));
}

NamingPanel::NamingPanel(FileJobModel& job, QWidget* parent) : QWidget(parent), job_(job) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->setContentsMargins(18, 18, 18, 18);
  title_ = new WindowText(QString(), {19, PaintedFontWeight::semibold, PaintedFontDesign::serif}, Theme::ink(), this);
  column->addWidget(title_);
  hint_ = new WindowText(QString(), {12}, Theme::muted(), this);
  column->addWidget(hint_);
  warning_ = new NoteBox(this);
  column->addWidget(warning_);

  auto* scroll = new SpeakerList(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBar(new AreaScrollBar(scroll));
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setMaximumHeight(300);
  scroll->viewport()->setAutoFillBackground(false);
  list_ = new QWidget(scroll);
  markGroup(list_, QAccessible::List, QString());
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setSpacing(0);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(list_);
  // After setWidget, which makes the widget fill its background: the rows lie on the card.
  list_->setAutoFillBackground(false);
  column->addWidget(scroll);

  auto* again = new QHBoxLayout();
  again->setSpacing(8);
  // Centred on the row's height, as the list and the button are: at the top its line stood above theirs.
  again->addWidget(
      new WindowText(namingText(core::LS("Stimmen falsch getrennt? Personen:")), {12}, Theme::muted(), this), 0,
      Qt::AlignVCenter);
  people_ = new PeoplePicker(this);
  // Named before its first entry, whose arrival already asks how it is heard.
  people_->setAccessibleName(namingText(core::LS("Personen")));
  people_->setFixedWidth(120);
  people_->addItem(namingText(core::LS("automatisch")), 0);
  for (int n = 2; n <= 8; ++n) people_->addItem(QString::number(n), n);
  again->addWidget(people_);
  reseparate_ = new PaperButton(namingText(core::LS("Neu trennen")), this);
  reseparate_->setFixedWidth(140);
  again->addWidget(reseparate_);
  again->addStretch(1);
  column->addLayout(again);

  auto* saveRow = new QHBoxLayout();
  saveRow->setSpacing(10);
  save_ = new DorvButton(namingText(core::LS("Mit Namen speichern")), Theme::dorv(), this);
  save_->setSymbol("document-save");
  save_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  leave_ = new PaperButton(namingText(core::LS("Ohne Namen lassen")), this);
  saveRow->addWidget(save_);
  saveRow->addWidget(leave_);
  saveRow->addStretch(1);
  column->addLayout(saveRow);

  connect(people_, &QComboBox::currentIndexChanged, this,
          [this](int index) { job_.peopleCount.set(people_->itemData(index).toInt()); });
  connect(reseparate_, &QAbstractButton::clicked, this, [this] { job_.reseparate(); });
  connect(save_, &QAbstractButton::clicked, this, [this] { job_.saveWithNames(); });
  connect(leave_, &QAbstractButton::clicked, this, [this] { job_.leaveWithoutNames(); });

  watched_.push_back(job_.transcript.observe([this](const auto&) { rebuild(); }));
  // A separation made again may find what the first one found: the transcript stays as it was, and only
  // the hint tells that the new one ran.
  watched_.push_back(job_.separatedAgainFor.observe([this](const auto&) { showTexts(); }));
  watched_.push_back(job_.names.observe([this](const auto&) { showNames(); }));
  watched_.push_back(job_.reseparating.observe([this](bool) { showSeparating(); }));
  watched_.push_back(job_.peopleCount.observe([this](int n) {
    const int index = people_->findData(n < 2 ? 0 : n);
    if (index >= 0 && index != people_->currentIndex()) people_->setCurrentIndex(index);
  }));
  const int index = people_->findData(job_.peopleCount.get() < 2 ? 0 : job_.peopleCount.get());
  people_->setCurrentIndex(std::max(0, index));
  rebuild();
  showSeparating();
}

QString NamingPanel::titleText() const { return title_->text(); }
QString NamingPanel::hintText() const { return warningShown() ? warning_->text() : hint_->text(); }
bool NamingPanel::warningShown() const { return !warning_->isHidden(); }

void NamingPanel::showTexts() {
  const auto& transcript = job_.transcript.get();
  const QString hint = QString::fromStdString(namingHint(transcript, job_.separatedAgainFor.get()));
  // A failed separation is a failure: its own title, and the reason as a warning rather than a hint.
  const bool failed = transcript && transcript->note;
  title_->setText(failed ? namingText(core::LS("Die Stimmen ließen sich nicht trennen"))
                         : namingText(core::LS("Wer hat gesprochen? Ein Klick pro Stimme genügt.")));
  title_->setColor(failed ? Theme::warnText() : Theme::ink());
  hint_->setText(failed ? QString() : hint);
  hint_->setVisible(!failed);
  warning_->setText(failed ? hint : QString());
  warning_->setVisible(failed);
}

void NamingPanel::rebuild() {
  showTexts();
  const auto& transcript = job_.transcript.get();
  while (QLayoutItem* item = listColumn_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  rows_.clear();
  if (!transcript) return;
  const std::vector<std::string> quotes = transcript->sampleQuote();
  for (int i = 0; i < transcript->speakerCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    auto* rowWidget = new QWidget(list_);
    // A row of the list, named by its speaker: a screen reader says where in the list it is.
    markGroup(rowWidget, QAccessible::ListItem, namingText(core::LS("Sprecher %1", i + 1)));
    auto* row = new QHBoxLayout(rowWidget);
    row->setSpacing(10);
    row->setContentsMargins(0, 9, 0, 9);
    auto* dotBox = new QVBoxLayout();
    dotBox->setContentsMargins(0, 7, 0, 0);
    auto* dot = new SymbolMark("", 0, Theme::line(), 12, rowWidget);
    dot->setCircle(speakerColor(at), 1);
    dotBox->addWidget(dot);
    dotBox->addStretch(1);
    row->addLayout(dotBox);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* line = new QHBoxLayout();
    auto* label = new WindowText(namingText(core::LS("Sprecher %1", i + 1)), {12}, Theme::muted(), rowWidget);
    label->setFixedWidth(74);
    auto* field = new QLineEdit(rowWidget);
    field->setPlaceholderText(namingText(core::LS("Name")));
    field->setFixedWidth(170);
    field->setAccessibleName(label->text());
    const auto& names = job_.names.get();
    if (at < names.size()) field->setText(QString::fromStdString(names[at]));
    connect(field, &QLineEdit::textEdited, this, [this, at](const QString& text) {
      std::vector<std::string> names = job_.names.get();
      if (names.size() <= at) names.resize(at + 1);
      names[at] = text.toStdString();
      job_.names.set(std::move(names));
    });
    auto* suggestion =
        new WindowText(namingText(core::LS("Vorschlag aus dem Gespräch")), {11}, Theme::bronze(), rowWidget);
    // The mark follows what the transcript suggested, not what the field holds now.
    suggestion->setVisible(at < transcript->names.size() && !transcript->names[at].empty());
    line->addWidget(label);
    line->addWidget(field);
    line->addWidget(suggestion);
    line->addStretch(1);
    texts->addLayout(line);
    ClampedLabel* quote = nullptr;
    if (at < quotes.size()) {
      // In the language's own quotation marks: English readers do not quote with guillemets.
      quote = new ClampedLabel(QString::fromStdString(core::T(core::LS("«%1»", quotes[at]))),
                               windowFont({12, PaintedFontWeight::regular, PaintedFontDesign::serif}), Theme::muted(),
                               2, rowWidget);
      texts->addWidget(quote);
    }
    row->addLayout(texts, 1);
    listColumn_->addWidget(rowWidget);
    listColumn_->addWidget(new Divider(list_));
    rows_.push_back({dot, label, field, suggestion, quote});
  }
  listColumn_->addStretch(1);
}

void NamingPanel::showNames() {
  const auto& names = job_.names.get();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const QString name = i < names.size() ? QString::fromStdString(names[i]) : QString();
    // Rewriting the field being typed in would move its cursor; only a change from the model is shown.
    if (rows_[i].field->text() != name) rows_[i].field->setText(name);
  }
}

void NamingPanel::showSeparating() {
  const bool running = job_.reseparating.get();
  reseparate_->setText(namingText(core::LS(running ? "Wird getrennt …" : "Neu trennen")));
  reseparate_->setEnabled(!running);
}

void NamingPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 14, 14);
  p.fillPath(card, themeColor(this, Theme::card()));
  p.setPen(QPen(themeColor(this, Theme::line()), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
}

}  // namespace quindle::app
