// The root view of the main window: the header above the selected area, 640 wide, as high as both need,
// on the paper colour. The area is made anew each time another one is selected. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/windows/main/MainAreas.h"
#include "app/windows/main/MainModels.h"

class QVBoxLayout;

namespace quindle::app {

class MainHeader;

inline constexpr int kMainViewWidth = 640;

// The "mainTab" value stored in the user defaults: an integer (a fraction is cut off); 0 when it is
// missing or not a number; -1 for a number no int holds.
[[nodiscard]] int storedMainTab(const platform::defaults::UserDefaults& defaults);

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
  // 640 wide and as high as the content needs at that width (wrapped texts counted at their real width).
  [[nodiscard]] QSize sizeHint() const override;
  // The element carrying the tour's step `step` (0 to 10), or nullptr.
  [[nodiscard]] QWidget* tourAnchor(int step) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void show(int tab);

  const MainModels& models_;
  MainHeader* header_;
  QWidget* areaFrame_;
  QVBoxLayout* areaLayout_;
  QPointer<QWidget> areaWidget_;
  int tab_ = -1;
  MainArea area_ = MainArea::dictation;
};

}  // namespace quindle::app
