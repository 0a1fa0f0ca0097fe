// The file area of the main window: one panel at a time over the process's FileJobModel — the meeting
// panel while a meeting records, else the panel of the model's stage — switched whenever the stage or the
// meeting changes. Drops and the file dialog's choice are checked here before the model starts a job.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/base/Subscription.h"
#include "app/files/FileJobModel.h"
#include "app/windows/file/FileAreaServices.h"
#include "app/windows/file/FileAreaState.h"

class QVBoxLayout;

namespace quindle::app {

class FileArea final : public QWidget {
 public:
  FileArea(FileJobModel& job, FileAreaServices services, QWidget* parent = nullptr);
  ~FileArea() override;

  [[nodiscard]] FilePanel panelKind() const { return kind_; }
  // The panel shown now; cast it to the panel of panelKind().
  [[nodiscard]] QWidget* panel() const { return panel_; }

  // A file from a drop or the dialog: refused with a failure text when it cannot be converted, else
  // handed to the model. Ignored while a job works.
  void startFile(const std::filesystem::path& file);
  // The URLs of a drop: only the first counts.
  void drop(const QList<QUrl>& urls);
  void chooseFile();

 private:
  void showPanel();
  [[nodiscard]] QWidget* makePanel(FilePanel kind);

  FileJobModel& job_;
  FileAreaServices services_;
  std::unique_ptr<FileChooser> ownChooser_;
  QVBoxLayout* column_;
  FilePanel kind_ = FilePanel::drop;
  QPointer<QWidget> panel_;
  std::vector<Subscription> watched_;
};

}  // namespace quindle::app
