// The main window's pages area: the HTML pages of dictations and transcripts, newest first, each to open,
// download, show in the file manager or move to the Trash, and the pages folder to open. The area makes
// its own PagesModel and lists the pages again each time it comes on screen and whenever a page is saved
// while it is shown. Rows are made as they scroll into view. Main thread only.
#pragma once

#include <QWidget>

#include <vector>

#include "app/base/NotificationBus.h"
#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "app/pages/PagesModel.h"

class QScrollArea;

namespace quindle::app {

class ClampedLabel;
class NoticeLine;
class PageRow;
class RowList;

class PagesArea final : public QWidget {
 public:
  // Rows made when the list is shown, and at a time as it scrolls toward its end.
  static constexpr std::size_t kRowBatch = 12;
  static constexpr std::size_t kRowStep = 1;

  PagesArea(Scheduler& scheduler, PageDesktop& desktop, NotificationBus& bus, QWidget* parent = nullptr);
  ~PagesArea() override;

  [[nodiscard]] PagesModel& model() { return model_; }
  [[nodiscard]] ClampedLabel* countLabel() const { return count_; }
  [[nodiscard]] QScrollArea* list() const;
  [[nodiscard]] QWidget* emptyCard() const { return empty_; }
  [[nodiscard]] NoticeLine* noticeLine() const { return notice_; }
  [[nodiscard]] const std::vector<PageRow*>& rows() const { return rows_; }

  // "%1 Seiten · %2 Diktate, %3 Transkripte · neueste zuoberst" for these pages.
  [[nodiscard]] static QString countText(const std::vector<PagesModel::Page>& pages);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void addRows(std::size_t count);

  PageDesktop& desktop_;
  PagesModel model_;
  std::vector<PageRow*> rows_;
  ClampedLabel* count_ = nullptr;
  RowList* list_ = nullptr;
  QWidget* empty_ = nullptr;
  NoticeLine* notice_ = nullptr;
  Subscription pagesWatch_;
  Subscription noticeWatch_;
  Subscription savedWatch_;
};

}  // namespace quindle::app
