// One row of the working panel's step list: a check mark when done, a dotted circle when active, else an
// open circle, and the step's text, in ink while done or active. Main thread only.
#pragma once

#include <QWidget>

#include "app/windows/file/FileAreaState.h"

namespace quindle::app {

class SymbolMark;
class WindowText;

class StepRow final : public QWidget {
 public:
  explicit StepRow(QWidget* parent = nullptr);
  void show(const StepRowState& state);
  [[nodiscard]] const StepRowState& state() const { return state_; }
  [[nodiscard]] const std::string& symbol() const;

 private:
  StepRowState state_;
  SymbolMark* mark_;
  WindowText* text_;
};

}  // namespace quindle::app
