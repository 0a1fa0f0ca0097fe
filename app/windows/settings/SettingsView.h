// The tabbed settings view, 540 × 640: "Allgemein" (the general settings), "Verlauf" and "Über", each tab
// with its symbol beside its text, in the current palette's accent. Made afresh on every show of the
// settings window, so its state starts on the requested tab. SettingsArea is the general settings alone,
// 620 high, on the main window's own background. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>

#include "app/base/Subscription.h"
#include "app/windows/settings/SettingsServices.h"

class QStackedWidget;

namespace quindle::app {

class GeneralTab;

class SettingsView final : public QWidget {
 public:
  static constexpr int kWidth = 540;
  static constexpr int kHeight = 640;

  SettingsView(const SettingsServices& services, int tab, QWidget* parent = nullptr);

  [[nodiscard]] int tab() const { return tab_; }
  void setTab(int tab);
  [[nodiscard]] QAbstractButton* tabButton(int tab) const { return buttons_.at(static_cast<std::size_t>(tab)); }
  [[nodiscard]] QWidget* page(int tab) const;
  [[nodiscard]] GeneralTab* general() const { return general_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int tab_ = 0;
  std::array<QAbstractButton*, 3> buttons_{};
  QStackedWidget* stack_;
  GeneralTab* general_;
  Subscription paletteWatch_;
};

// The settings inside the main window: the general tab, 620 high where the window has the room, down to
// kLeastHeight on a low screen, its form scrolling inside.
class SettingsArea final : public QWidget {
 public:
  static constexpr int kHeight = 620;
  static constexpr int kLeastHeight = 160;
  explicit SettingsArea(const SettingsServices& services, QWidget* parent = nullptr);
  [[nodiscard]] GeneralTab* general() const { return general_; }
  [[nodiscard]] QSize sizeHint() const override { return {QWidget::sizeHint().width(), kHeight}; }
  [[nodiscard]] bool hasHeightForWidth() const override { return false; }

 private:
  GeneralTab* general_;
};

}  // namespace quindle::app
