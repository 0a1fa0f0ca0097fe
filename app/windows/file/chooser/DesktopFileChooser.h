// The desktop's own file chooser (GNOME's or KDE's dialog, through the FileChooser portal) where a portal
// answers, else Qt's dialog (QtFileChooser). The portal is asked each time: one that is missing fails at
// once and the Qt dialog opens instead. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/windows/file/chooser/FileChooser.h"
#include "app/windows/file/chooser/QtFileChooser.h"

class QWidget;

namespace quindle::platform::desktop::portal {
class FileChooserPortal;
}

namespace quindle::app {

class DesktopFileChooser final : public FileChooser {
 public:
  // `parent` (may be null) is the window the dialog belongs to; `busAddress` empty: the session bus.
  explicit DesktopFileChooser(QWidget* parent, std::string busAddress = {});
  ~DesktopFileChooser() override;
  void choose(Chosen chosen) override;
  // The Qt dialog when the portal did not answer, for tests; null otherwise.
  [[nodiscard]] QFileDialog* fallbackDialog() const { return fallback_.dialog(); }

 private:
  QPointer<QWidget> parent_;
  std::string busAddress_;
  std::unique_ptr<platform::desktop::portal::FileChooserPortal> portal_;
  QtFileChooser fallback_;
  std::unique_ptr<QObject> context_;  // the portal's answers are handed to the loop through it
  bool asking_ = false;               // a portal dialog is open
};

}  // namespace quindle::app
