#include "app/windows/file/FileArea.h"

#include <QVBoxLayout>

#include "app/base/Log.h"
#include "app/pages/QtPageDesktop.h"
#include "app/windows/file/DropPanel.h"
#include "app/windows/file/DroppedFile.h"
#include "app/windows/file/FailedPanel.h"
#include "app/windows/file/MeetingPanel.h"
#include "app/windows/file/NamingPanel.h"
#include "app/windows/file/SavedPanel.h"
#include "app/windows/file/WorkingPanel.h"
#include "app/windows/file/chooser/DesktopFileChooser.h"

namespace quindle::app {

FileArea::FileArea(FileJobModel& job, FileAreaServices services, QWidget* parent)
    : QWidget(parent), job_(job), services_(std::move(services)) {
  if (!services_.log) services_.log = [](std::string_view line) { Log::app(line); };
  if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
  if (!services_.openPage) services_.openPage = [](const std::filesystem::path& p) { QtPageDesktop().openFile(p); };
  if (!services_.revealPage) services_.revealPage = [](const std::filesystem::path& p) { QtPageDesktop().reveal(p); };
  if (services_.chooser == nullptr) {
    ownChooser_ = std::make_unique<DesktopFileChooser>(this);
    services_.chooser = ownChooser_.get();
  }
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  watched_.push_back(job_.stage.observe([this](const auto&) { showPanel(); }));
  watched_.push_back(job_.meetingStartedAt.observe([this](const auto&) { showPanel(); }));
  kind_ = choosePanel(job_.stage.get(), job_.meetingActive());
  panel_ = makePanel(kind_);
  column_->addWidget(panel_);
}

FileArea::~FileArea() = default;

void FileArea::showPanel() {
  const FilePanel kind = choosePanel(job_.stage.get(), job_.meetingActive());
  // A failed stage with another text is another panel; every other stage keeps its panel.
  if (kind == kind_ && kind != FilePanel::failed && panel_) return;
  kind_ = kind;
  if (panel_) {
    // The old panel may be the one whose button set the stage: it goes once its handler has returned.
    column_->removeWidget(panel_);
    panel_->hide();
    panel_->deleteLater();
  }
  panel_ = makePanel(kind);
  column_->addWidget(panel_);
  panel_->show();
}

QWidget* FileArea::makePanel(FilePanel kind) {
  switch (kind) {
    case FilePanel::meeting:
      return new MeetingPanel(job_, services_.now, this);
    case FilePanel::drop:
      return new DropPanel({.dropped = [this](const QList<QUrl>& urls) { drop(urls); },
                            .chooseFile = [this] { chooseFile(); },
                            .startMeeting = [this] { job_.startMeeting(); }},
                           this);
    case FilePanel::working:
      return new WorkingPanel(job_, services_.log, this);
    case FilePanel::naming: {
      auto* holder = new QWidget(this);
      auto* column = new QVBoxLayout(holder);
      column->setContentsMargins(0, 0, 0, 0);
      column->addWidget(new NamingPanel(job_, holder));
      column->addStretch(1);
      return holder;
    }
    case FilePanel::saved:
      return new SavedPanel(job_, services_.openPage, services_.revealPage, this);
    case FilePanel::failed:
      return new FailedPanel(job_, job_.stage.get().text, this);
  }
  return new QWidget(this);
}

void FileArea::startFile(const std::filesystem::path& file) {
  if (job_.stage.get().kind == FileJobModel::Stage::Kind::working) return;
  if (auto problem = fileProblem(file)) {
    services_.log("file job refused: " + file.filename().string() + ": " + *problem);
    job_.stage.set(FileJobModel::Stage::failed(*problem));
    return;
  }
  job_.start(file);
}

void FileArea::drop(const QList<QUrl>& urls) {
  const DropResult result = droppedFile(urls);
  if (const auto* file = std::get_if<std::filesystem::path>(&result)) {
    startFile(*file);
  } else if (const auto* refused = std::get_if<DropRefused>(&result)) {
    if (job_.stage.get().kind == FileJobModel::Stage::Kind::working) return;
    job_.stage.set(FileJobModel::Stage::failed(refused->message));
  }
}

void FileArea::chooseFile() {
  services_.chooser->choose([area = QPointer<FileArea>(this)](const std::filesystem::path& file) {
    if (area) area->startFile(file);
  });
}

}  // namespace quindle::app
