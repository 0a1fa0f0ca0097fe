// The drop panel of the idle stage: the drop zone (dashed border, tinted while a drag of URLs is over it)
// with the icon, the texts, "Datei wählen …" and "Meeting aufnehmen", and the line that says where the
// finished pages are. A drop hands its URLs on once the drop has been accepted. Main thread only.
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace quindle::app {

class DorvButton;
class PaperButton;

class DropZone final : public QWidget {
 public:
  using Dropped = std::function<void(const QList<QUrl>&)>;
  DropZone(Dropped dropped, QWidget* parent = nullptr);
  [[nodiscard]] bool hovering() const { return hovering_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setHovering(bool hovering);

  Dropped dropped_;
  bool hovering_ = false;
};

class DropPanel final : public QWidget {
 public:
  struct Actions {
    DropZone::Dropped dropped;
    std::function<void()> chooseFile;
    std::function<void()> startMeeting;
  };
  explicit DropPanel(Actions actions, QWidget* parent = nullptr);

  [[nodiscard]] DropZone* zone() const { return zone_; }
  [[nodiscard]] DorvButton* chooseButton() const { return choose_; }
  [[nodiscard]] PaperButton* meetingButton() const { return meeting_; }

 private:
  DropZone* zone_;
  DorvButton* choose_;
  PaperButton* meeting_;
};

}  // namespace quindle::app
