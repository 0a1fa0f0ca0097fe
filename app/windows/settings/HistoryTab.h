// The settings' history tab: the history lives in the main window now; this tab says so and opens the
// main window on its history area. Main thread only.
#pragma once

#include <QWidget>

#include "app/windows/settings/SettingsServices.h"

class QAbstractButton;

namespace quindle::app {

class HistoryTab final : public QWidget {
 public:
  explicit HistoryTab(const SettingsServices& services, QWidget* parent = nullptr);
  [[nodiscard]] QAbstractButton* openButton() const { return open_; }

 private:
  QAbstractButton* open_;
};

}  // namespace quindle::app
