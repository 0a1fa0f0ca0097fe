// The main window's header: the title row (icon, kicker in one or two lines, the "Einfügen" and "Enter"
// switches), the bar of five area buttons, and the target row (target chip, "Nur Claude Code", "Kleine
// Leiste zeigen" or "ausblenden", as the small field is down or up), on the paper colour under the nebula
// with a line along its bottom. Eleven of its elements carry the guided tour's anchors (property
// "tourStep"). Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "app/base/Subscription.h"
#include "app/theme/Color.h"
#include "app/windows/main/MainModels.h"

class QBoxLayout;

namespace quindle::app {

class BandSwitch;
class Kicker;
class TargetChip;

// The property holding a widget's tour step.
inline constexpr char kTourStepProperty[] = "tourStep";

// The kicker's colour: under dark, the palette's second colour's dark word mixed with white at 0.35;
// under light, the bronze text colour.
[[nodiscard]] DynamicColor kickerColor();

// One area button: symbol and title in a capsule that is filled while selected; the file button can
// carry a dot.
class AreaButton final : public QAbstractButton {
 public:
  AreaButton(const QString& title, std::string icon, QWidget* parent = nullptr);
  void setSelected(bool selected);
  [[nodiscard]] bool selected() const { return selected_; }
  void setDot(bool dot);
  [[nodiscard]] bool dot() const { return dot_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string icon_;
  bool selected_ = false;
  bool dot_ = false;
};

// The kicker of the title row: "Quindle · alles bleibt …" on one line when the width allows, else the
// two lines stacked.
class TitleKicker final : public QWidget {
 public:
  explicit TitleKicker(QWidget* parent = nullptr);
  [[nodiscard]] bool twoLines() const;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange();

  Kicker* one_;
  Kicker* top_;
  Kicker* bottom_;
};

class MainHeader final : public QWidget {
 public:
  // `selectTab` is called with an area button's index when it is clicked.
  MainHeader(const MainModels& models, std::function<void(int)> selectTab, QWidget* parent = nullptr);
  ~MainHeader() override;

  // Marks the button of `tab` selected (none for a value outside 0…4) and updates the file dot.
  void showTab(int tab);

  [[nodiscard]] AreaButton& areaButton(int index) const { return *areas_.at(static_cast<std::size_t>(index)); }
  [[nodiscard]] BandSwitch& pasteSwitch() const { return *paste_; }
  [[nodiscard]] BandSwitch& enterSwitch() const { return *enter_; }
  [[nodiscard]] BandSwitch& onlyClaudeSwitch() const { return *onlyClaude_; }
  [[nodiscard]] TargetChip& targetChip() const { return *chip_; }
  [[nodiscard]] QAbstractButton& showFieldButton() const { return *showField_; }
  [[nodiscard]] TitleKicker& kicker() const { return *kicker_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void pasteChanged();
  void updateDot();

  const MainModels& models_;
  int tab_ = 0;
  std::array<AreaButton*, 5> areas_{};
  BandSwitch* paste_ = nullptr;
  BandSwitch* enter_ = nullptr;
  BandSwitch* onlyClaude_ = nullptr;
  TargetChip* chip_ = nullptr;
  QAbstractButton* showField_ = nullptr;
  TitleKicker* kicker_ = nullptr;
  Subscription pasteWatch_;
  Subscription enterWatch_;
  Subscription onlyClaudeWatch_;
  Subscription stageWatch_;
  Subscription fieldUpWatch_;
  Subscription fieldDownWatch_;
};

}  // namespace quindle::app
