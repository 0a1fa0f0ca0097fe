/*
 * Lays out settings rows on cards in a scroll area, and paints and drives the controls in those
 * rows. FormPage stacks the sections and FormSection puts rows on a SectionCard, whose painting
 * reads the row positions back from the layout to place its hairlines. ToggleRow and
 * SegmentedPicker keep no value: input goes to the setter, and the repaint that follows asks the
 * getter again, so they show whatever the setter left behind. ChoicePicker differs, as its combo
 * box holds the selection until the user or setOptions changes it.
 */
#include "app/windows/settings/SettingsForm.h"

#include "app/theme/DesktopFonts.h"
#include "app/windows/common/AreaScrollBar.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace quindle::app {
namespace {

// Serves as the card's top and bottom margin and as the gap between rows; SectionCard halves it to
// find the middle of a gap, so both uses must stay the same value.
constexpr int kFormRowPadding = 8;
constexpr double kCardRadius = 10;

// Colours resolve when they paint, in the appearance of the widget's window: the window may choose dark
// after the form was made.
QColor color(const DynamicColor& c, const QWidget* widget) {
  const Rgba r = c.resolve(controlAppearance(widget));
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha));
}

QFont formFont(double size, bool bold = false) { return desktopFont(size, bold ? QFont::DemiBold : QFont::Normal); }

// The card behind a section's rows: card colour, hairline border, hairlines between rows.
class SectionCard final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the one-pixel pen runs along pixel centres: the border stays sharp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, kCardRadius, kCardRadius);
    p.fillPath(path, color(Theme::card(), this));
    p.setPen(QPen(color(Theme::line(), this), 1));
    p.drawPath(path);
    const auto* box = qobject_cast<QVBoxLayout*>(layout());
    if (box == nullptr) return;
    // Starts at 1 because a line belongs to the row below it, and the first row has none above. A
    // hidden row takes its line along.
    for (int i = 1; i < box->count(); ++i) {
      const QWidget* row = box->itemAt(i)->widget();
      if (row == nullptr || !row->isVisible()) continue;
      // The middle of the gap: with a row's top at 40 the row before ends at 32, and the line is
      // drawn at 36.
      const double y = row->geometry().top() - kFormRowPadding / 2.0;
      p.drawLine(QPointF(12, y), QPointF(width() - 12, y));
    }
  }
};

// Wrapped lines of `text` in `width`, for the switch row's height and drawing.
double wrappedHeight(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  double height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A row narrower than its switch and gap yields a zero or negative width; at least one pixel
    // keeps the line breaking working. The width must be set before the height is read, since it
    // decides where the line ends.
    line.setLineWidth(std::max(1.0, width));
    height += line.height();
  }
  layout.endLayout();
  return height;
}

}  // namespace

// ---- FormSection ----

FormSection::FormSection(const QString& header, const QString& footer, bool smallFooter, QWidget* parent)
    : QWidget(parent), card_(new SectionCard(this)), rows_(new QVBoxLayout(card_)) {
  // The initializers need card_ declared before rows_: the row layout is installed on the card,
  // which must already exist by then.
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  if (!header.isEmpty()) {
    auto* title = new QLabel(header, this);
    title->setObjectName(QStringLiteral("sectionHeader"));
    title->setFont(formFont(13, true));
    title->setContentsMargins(10, 0, 10, 0);
    box->addWidget(title);
  }
  rows_->setContentsMargins(12, kFormRowPadding, 12, kFormRowPadding);
  rows_->setSpacing(kFormRowPadding);
  box->addWidget(card_);
  if (!footer.isEmpty()) {
    QLabel* note = smallFooter ? mutedText(footer, true) : plainText(footer);
    note->setObjectName(QStringLiteral("sectionFooter"));
    note->setParent(this);
    note->setContentsMargins(10, 0, 10, 0);
    box->addWidget(note);
  }
}

// The card, not the section, becomes the parent: its layout places the row and its painting reads
// the row's geometry. Rows appear in the order of the calls.
void FormSection::addRow(QWidget* row) {
  row->setParent(card_);
  rows_->addWidget(row);
}

// ---- FormPage ----

FormPage::FormPage(bool backgroundVisible, QWidget* parent)
    : QScrollArea(parent), content_(new QWidget), sections_(new QVBoxLayout(content_)) {
  setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so long texts wrap again instead of running out of a
  // page that has no horizontal bar.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The areas' own thin capsule, not the toolkit's bar with arrow buttons.
  setVerticalScrollBar(new AreaScrollBar(this));
  sections_->setContentsMargins(20, 16, 20, 20);
  sections_->setSpacing(18);
  // This stretch stays the last item and takes up spare height, which keeps the sections at the
  // top of a tall page.
  sections_->addStretch(1);
  // setWidget switches the content's background filling on by itself, so the flags below must be
  // set after it; set earlier, the transparent page would get a filled background again.
  setWidget(content_);
  if (backgroundVisible) {
    content_->setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
  } else {
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Transparent through the palette, not a style sheet: a style sheet would give every widget inside its
    // palette from the application's, and the labels, fields and lists would stay light in a dark window.
    setAutoFillBackground(false);
  }
}

// Inserts just before the closing stretch: with only the stretch the count is 1 and the section
// goes to index 0, the next one to index 1.
void FormPage::addSection(QWidget* section) { sections_->insertWidget(sections_->count() - 1, section); }

// ---- ToggleRow ----

namespace {
constexpr int kSwitchWidth = 30;
constexpr int kSwitchHeight = 18;
constexpr int kSwitchGap = 12;
}  // namespace

ToggleRow::ToggleRow(const QString& text, std::function<bool()> get, std::function<void(bool)> set, QWidget* parent)
    : QAbstractButton(parent), get_(std::move(get)), set_(std::move(set)) {
  // A leading lock emoji is drawn as the lock symbol: no emoji font can be counted on here.
  static const QString lock = QStringLiteral("\U0001F512");
  locked_ = text.startsWith(lock);
  // The emoji takes two UTF-16 units, so lock.size() is 2: from the emoji, a space and "Name",
  // mid() leaves " Name" and trimmed() "Name".
  setText(locked_ ? text.mid(lock.size()).trimmed() : text);
  setAccessibleName(text);
  setFont(formFont(13));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The button is not checkable; a click writes the opposite of what the getter says at that
  // moment. If the setter declines the change, the repaint shows the old state.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    set_(!get_());
    update();
  });
}

// Must subtract the same parts as the text box in paintEvent, or text would be cut off. At width
// 440 the text gets 440 - 30 - 12 = 398, or 380 with the lock's indent of 18. The result is
// rounded up and never less than the switch's height.
int ToggleRow::heightForWidth(int width) const {
  const double textWidth = width - kSwitchWidth - kSwitchGap - textIndent();
  return static_cast<int>(std::ceil(std::max<double>(kSwitchHeight, wrappedHeight(text(), font(), textWidth))));
}

QSize ToggleRow::sizeHint() const { return {440, heightForWidth(440)}; }

void ToggleRow::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);
  const QRectF textBox(textIndent(), 0, width() - kSwitchWidth - kSwitchGap - textIndent(), height());
  if (locked_) {
    const double lineHeight = QFontMetricsF(font()).height();
    // The text is centred as a block, so its first line starts at half the spare height, and the
    // lock is centred on that line. With height 40, text height 32 and line height 16, top is 4
    // and the symbol sits at 5.5.
    const double top = (height() - wrappedHeight(text(), font(), textBox.width())) / 2;
    drawSymbol(p, "changes-prevent", QRectF(0, top + (lineHeight - 13) / 2, 13, 13), color(Theme::ink(), this),
               PaintedFontWeight::semibold);
  }
  p.setPen(color(Theme::ink(), this));
  p.setFont(font());
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
  // The switch in the form's accent: the passive picture the field's band uses, tinted by the palette.
  MiniToggle::paint(p, QPointF(width() - kSwitchWidth, (height() - kSwitchHeight) / 2.0), get_(),
                    controlAppearance(this));
}

// ---- SegmentedPicker ----

SegmentedPicker::SegmentedPicker(const QString& label, std::vector<Option> options, std::function<std::string()> get,
                                 std::function<void(const std::string&)> set, QWidget* parent)
    : QWidget(parent), label_(label), options_(std::move(options)), get_(std::move(get)), set_(std::move(set)) {
  setFont(formFont(13));
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
}

QSize SegmentedPicker::sizeHint() const { return {440, 26}; }

// The segments start 16 after the label, but the label's share is at most 45 % of the width. At
// width 440 the cap is 198: a label of 100 gives 116, one of 250 gives 198 and is shortened when
// painted. Without a label the segments use the full width.
double SegmentedPicker::segmentsLeft() const {
  if (label_.isEmpty()) return 0;
  return std::min(QFontMetricsF(font()).horizontalAdvance(label_) + 16, width() * 0.45);
}

double SegmentedPicker::segmentWidth() const {
  // Without options there is nothing to divide by.
  if (options_.empty()) return 0;
  return (width() - segmentsLeft()) / static_cast<double>(options_.size());
}

// Painting, clicks and the accessible nodes all use this rectangle. toAlignedRect widens
// fractional edges to whole pixels, so neighbours can share a column: with segments from 100 at
// width 33.5, both the first and the second cover pixel 133. The index is not checked here.
QRect SegmentedPicker::segmentRect(std::size_t index) const {
  const double w = segmentWidth();
  return QRectF(segmentsLeft() + w * static_cast<double>(index), 1, w, height() - 2).toAlignedRect();
}

// Mouse, arrow keys and the accessible press all end here, so the range and enabled checks stand
// in this one place. Choosing the segment already selected calls the setter again.
void SegmentedPicker::choose(std::size_t index) {
  if (index >= options_.size() || !isEnabled()) return;
  set_(options_[index].value);
  update();
}

// The point of release decides, not that of the press. In a column shared by two segments the
// lower index wins, and a release outside them changes nothing.
void SegmentedPicker::mouseReleaseEvent(QMouseEvent* event) {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (segmentRect(i).contains(event->position().toPoint())) {
      choose(i);
      return;
    }
  }
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
  const int step = event->key() == Qt::Key_Left || event->key() == Qt::Key_Up      ? -1
                   : event->key() == Qt::Key_Right || event->key() == Qt::Key_Down ? 1
                                                                                   : 0;
  // Other keys, and arrows with a modifier, go to the base class, so they can still reach the
  // parent widgets.
  if (step == 0 || event->modifiers() != Qt::NoModifier || options_.empty()) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Stays 0 when the getter's value matches no option; Right then chooses the second segment and
  // Left the last.
  std::size_t at = 0;
  const std::string current = get_();
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].value == current) at = i;
  }
  const auto count = static_cast<long>(options_.size());
  // Adding count keeps the dividend from going negative, since the remainder of a negative number
  // would be negative too. With three options, Left from 0 gives (0 - 1 + 3) % 3 = 2, and Right
  // from 2 gives 6 % 3 = 0. The signed type is needed for the step of -1.
  choose(static_cast<std::size_t>((static_cast<long>(at) + step + count) % count));
}

void SegmentedPicker::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(font());
  p.setPen(color(Theme::ink(), this));
  // A label longer than its share is shortened with "…" rather than drawn under the segments.
  if (!label_.isEmpty()) {
    const double room = segmentsLeft() - 8;
    p.drawText(QRectF(0, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font()).elidedText(label_, Qt::ElideRight, room));
  }
  const QRectF track(segmentsLeft(), 1, width() - segmentsLeft() - 1, height() - 2);
  QPainterPath trackPath;
  trackPath.addRoundedRect(track, 6, 6);
  p.fillPath(trackPath, color(Theme::line(), this));
  const std::string current = get_();
  for (std::size_t i = 0; i < options_.size(); ++i) {
    // The inset of 2 leaves the track visible as a rim around the chosen segment.
    const QRectF seg = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
    const bool on = options_[i].value == current;
    if (on) {
      QPainterPath chosen;
      chosen.addRoundedRect(seg, 5, 5);
      p.fillPath(chosen, color(Theme::dorv(), this));
    }
    p.setPen(on ? QColor(Qt::white) : color(Theme::ink(), this));
    p.drawText(seg, Qt::AlignCenter,
               QFontMetricsF(font()).elidedText(options_[i].title, Qt::ElideRight, seg.width() - 4));
  }
}

// ---- ChoicePicker ----

ChoicePicker::ChoicePicker(const QString& label, QWidget* parent) : QWidget(parent), popUp_(new QComboBox(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* text = plainText(label);
  // plainText turns wrapping on; here the label stays on one line beside the pop-up.
  text->setWordWrap(false);
  row->addWidget(text);
  row->addStretch(1);
  row->addWidget(popUp_);
  popUp_->setAccessibleName(label);
  popUp_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated reports a choice by the user, even of the entry already selected, and not
  // setCurrentIndex. What is passed on is the entry's stored value, not its title.
  QObject::connect(popUp_, &QComboBox::activated, this, [this](int index) {
    if (filling_ || !onChoose || index < 0) return;
    onChoose(popUp_->itemData(index).toString().toStdString());
  });
}

void ChoicePicker::setOptions(const std::vector<std::pair<std::string, QString>>& options,
                              const std::string& selected) {
  filling_ = true;
  popUp_->clear();
  int current = -1;
  for (const auto& [value, title] : options) {
    // The count before the entry is added is the index it will get: for a, b, c with b selected,
    // it is 1 when b's turn comes.
    if (value == selected) current = popUp_->count();
    popUp_->addItem(title, QString::fromStdString(value));
  }
  // Needed even at -1: adding the first entry to an empty combo box selects it by itself, and -1
  // clears that again.
  popUp_->setCurrentIndex(current);
  filling_ = false;
}

// ---- rows ----

QWidget* labelledRow(const QString& label, QWidget* value) {
  // Returned without a parent, so the caller has to place it, for example with addRow. The label
  // takes the spare width and the value keeps its own size.
  auto* row = new QWidget;
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(plainText(label), 1);
  box->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
  return row;
}

QLabel* mutedText(const QString& text, bool small) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setFont(formFont(small ? 11 : 13));
  // The window's palette holds the muted colour as its placeholder text, in the window's appearance.
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

QLabel* plainText(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setFont(formFont(13));
  return label;
}

}  // namespace quindle::app
