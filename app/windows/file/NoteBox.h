// A warning of the file area: the warning triangle and a text in the warning's colour on its soft colour,
// rounded, so that what went wrong never reads as an ordinary hint. Colours resolve at every paint. Main
// thread only.
#pragma once

#include <QWidget>

namespace quindle::app {

class WindowText;

class NoteBox final : public QWidget {
 public:
  explicit NoteBox(QWidget* parent = nullptr);

  void setText(const QString& text);
  [[nodiscard]] QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WindowText* text_;
};

}  // namespace quindle::app
