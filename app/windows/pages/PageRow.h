// One saved page in the pages list, 96 high: the badge of its kind, its title and subline on one line each,
// and the four buttons (open, download, reveal, delete). A double click anywhere on the top part opens the
// page as "Öffnen" does. Main thread only.
#pragma once

#include <QWidget>

#include "app/pages/PagesModel.h"

namespace quindle::app {

class PageRow final : public QWidget {
 public:
  static constexpr int kHeight = 96;

  PageRow(PagesModel::Page page, PagesModel& model, PageDesktop& desktop, QWidget* parent = nullptr);

  [[nodiscard]] const PagesModel::Page& page() const { return page_; }
  // The part above the buttons, which takes the double click.
  [[nodiscard]] QWidget* topPart() const { return top_; }

  // The date (day, month name, year, hours, minutes in the interface language), alone for a page without
  // snippet; the snippet alone for a dictation page; "date · snippet" for a transcript page.
  [[nodiscard]] static QString subline(const PagesModel::Page& page);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PagesModel::Page page_;
  QWidget* top_ = nullptr;
};

}  // namespace quindle::app
