// The grouped form the settings are laid out in, painted in the current palette: sections with a header,
// their rows on one card and a footer below, in a scroll area; and the rows' controls: a switch row, a
// segmented picker, a pop-up picker and a labelled value. Every control shows a value it reads through a
// getter and writes a change through a setter; refresh() reads the value again. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace quindle::app {

// One section: an optional header above, the rows on one card with hairlines between them, an optional
// footer below (in the caption size and muted colour when `smallFooter`).
class FormSection final : public QWidget {
 public:
  FormSection(const QString& header, const QString& footer, bool smallFooter = true, QWidget* parent = nullptr);
  // Adds a row to the card; the section owns it.
  void addRow(QWidget* row);
  [[nodiscard]] QWidget* card() const { return card_; }

 private:
  QWidget* card_;
  QVBoxLayout* rows_;
};

// The form: sections one below the other in a vertical scroll area, on the window's paper or, with the
// background hidden, on whatever lies behind.
class FormPage final : public QScrollArea {
 public:
  explicit FormPage(bool backgroundVisible, QWidget* parent = nullptr);
  // A section, or a widget made of sections; the page owns it.
  void addSection(QWidget* section);

 private:
  QWidget* content_;
  QVBoxLayout* sections_;
};

// A text (wrapping) and a switch at the trailing edge; a click flips the value. A disabled row is drawn at
// 0.4 and takes no clicks.
class ToggleRow final : public QAbstractButton {
 public:
  ToggleRow(const QString& text, std::function<bool()> get, std::function<void(bool)> set, QWidget* parent = nullptr);
  [[nodiscard]] bool value() const { return get_(); }
  void refresh() { update(); }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  [[nodiscard]] double textIndent() const { return locked_ ? 18 : 0; }

  std::function<bool()> get_;
  std::function<void(bool)> set_;
  bool locked_ = false;
};

// A label and segments side by side, one of them selected; a click on another selects and writes it, and
// so do the arrow keys while it has the focus (one Tab stop for all its segments).
class SegmentedPicker final : public QWidget {
 public:
  struct Option {
    std::string value;
    QString title;
  };
  SegmentedPicker(const QString& label, std::vector<Option> options, std::function<std::string()> get,
                  std::function<void(const std::string&)> set, QWidget* parent = nullptr);
  [[nodiscard]] const std::vector<Option>& options() const { return options_; }
  // The segment's rectangle, for clicks and tests.
  [[nodiscard]] QRect segmentRect(std::size_t index) const;
  [[nodiscard]] std::string selected() const { return get_(); }
  void choose(std::size_t index);
  void refresh() { update(); }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  [[nodiscard]] double segmentsLeft() const;
  [[nodiscard]] double segmentWidth() const;

  QString label_;
  std::vector<Option> options_;
  std::function<std::string()> get_;
  std::function<void(const std::string&)> set_;
};

// A label and a pop-up of options (value and title); choosing one writes its value.
class ChoicePicker final : public QWidget {
 public:
  ChoicePicker(const QString& label, QWidget* parent = nullptr);
  // Replaces the options and selects the one with `selected` (none when no option has it).
  void setOptions(const std::vector<std::pair<std::string, QString>>& options, const std::string& selected);
  std::function<void(const std::string&)> onChoose;
  [[nodiscard]] QComboBox* popUp() const { return popUp_; }

 private:
  QComboBox* popUp_;
  bool filling_ = false;
};

// A label at the leading edge and a value widget at the trailing edge.
QWidget* labelledRow(const QString& label, QWidget* value);
// A text in the muted colour, wrapping, never cut; `small` uses the caption size.
QLabel* mutedText(const QString& text, bool small);
// A plain text label in the ink colour, wrapping.
QLabel* plainText(const QString& text);

}  // namespace quindle::app
