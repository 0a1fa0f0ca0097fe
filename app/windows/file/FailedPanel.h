// The failed panel: "Das hat nicht geklappt", the model's message unchanged, and "Zurück" to the drop
// panel. Main thread only.
#pragma once

#include <QWidget>

#include "app/files/FileJobModel.h"

namespace quindle::app {

class DorvButton;
class WindowText;

class FailedPanel final : public QWidget {
 public:
  FailedPanel(FileJobModel& job, const std::string& message, QWidget* parent = nullptr);
  [[nodiscard]] QString message() const;
  [[nodiscard]] DorvButton* backButton() const { return back_; }

 private:
  WindowText* message_;
  DorvButton* back_;
};

}  // namespace quindle::app
