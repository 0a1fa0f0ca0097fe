// The file dialog as a non-blocking QFileDialog titled "Audiodatei wählen": one existing file, no folders,
// the audio filter, starting in the user's Music folder (else Downloads, else home). Its own texts are
// Qt's, in the interface language (QtTranslations). A second request while the dialog is open brings that
// dialog to the front. Main thread.
#pragma once

#include <QFileDialog>
#include <QPointer>

#include "app/windows/file/chooser/FileChooser.h"

class QWidget;

namespace quindle::app {

// The user's Music folder, else Downloads, else the home folder.
[[nodiscard]] std::filesystem::path defaultStartFolder();

class QtFileChooser final : public FileChooser {
 public:
  // `parent` (may be null) owns the dialog while it is shown.
  explicit QtFileChooser(QWidget* parent) : parent_(parent) {}
  ~QtFileChooser() override;
  void choose(Chosen chosen) override;
  // The open dialog, for tests on the offscreen platform; null when none.
  [[nodiscard]] QFileDialog* dialog() const { return dialog_; }

 private:
  QPointer<QWidget> parent_;
  QPointer<QFileDialog> dialog_;
};

}  // namespace quindle::app
