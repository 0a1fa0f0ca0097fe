// The root view of the main window: the header above the selected area, 640 wide, on the paper colour, one
// height for every area (so the window does not jump as the user goes from one to the next), lower where
// the window sets a limit from the screen. An area taller than that scrolls under the header; one with a
// scroll of its own (the settings, the pages, the history) takes the room there is and scrolls itself. The area is
// made anew each time another one is selected. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/windows/main/MainAreas.h"
#include "app/windows/main/MainModels.h"

class QScrollArea;
class QVBoxLayout;

namespace quindle::app {

class MainHeader;

inline constexpr int kMainViewWidth = 640;
// The view's height at the desktop's usual font size: the tallest area that does not scroll itself (the
// file area, 534 px with the header) fits with room for its panels' rows, and with the menu, a title bar
// and a panel the window still fits a 1366×768 screen.
inline constexpr int kMainViewHeight = 600;

// The "mainTab" value stored in the settings file: an integer (a fraction is cut off); 0 when it is
// missing or not a number; -1 for a number no int holds.
[[nodiscard]] int storedMainTab(const platform::defaults::SettingsStore& defaults);

class MainView final : public QWidget {
 public:
  explicit MainView(const MainModels& models, QWidget* parent = nullptr);

  // Shows the area of this "mainTab" value (reading it again from the defaults when not given).
  void followMainTab();
  // An area button's click: stores "mainTab" and shows its area.
  void selectTab(int tab);

  [[nodiscard]] int tab() const { return tab_; }
  [[nodiscard]] MainArea area() const { return area_; }
  [[nodiscard]] MainHeader& header() const { return *header_; }
  [[nodiscard]] QWidget* areaWidget() const { return areaWidget_; }
  // 640 wide and fixedHeight() high, at most the height limit.
  [[nodiscard]] QSize sizeHint() const override;
  // kMainViewHeight scaled by the desktop's font size, as the texts are.
  [[nodiscard]] static int fixedHeight();
  // The width is fixed: the height is the size hint's, never one worked out for another width.
  [[nodiscard]] bool hasHeightForWidth() const override { return false; }
  // The most the view may take, asked at each layout; none when not set.
  void setHeightLimit(std::function<int()> limit);
  // The height the header and the area would take without a limit.
  [[nodiscard]] int naturalHeight() const;
  // The element carrying the tour's step `step` (0 to 10), or nullptr.
  [[nodiscard]] QWidget* tourAnchor(int step) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show(int tab);
  // Sizes the area in the scroll area to the view's width and to its height there.
  void fitArea();

  const MainModels& models_;
  MainHeader* header_;
  QScrollArea* scroll_;
  QWidget* areaFrame_;
  QVBoxLayout* areaLayout_;
  QPointer<QWidget> areaWidget_;
  int tab_ = -1;
  std::function<int()> heightLimit_;
  MainArea area_ = MainArea::dictation;
};

}  // namespace quindle::app
