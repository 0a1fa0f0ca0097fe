// A field's or tip's panel for tests of the real field: it keeps its state, records what it was asked in
// a shared list of events ("field alpha 0", "field fade to 1 over 0.15") and runs its animations on the
// virtual clock, so that a test sees the field fade in and out as time is advanced.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/field/FieldController.h"

namespace quindle::app::testing_field {

class FakePanel final : public FieldPanel {
 public:
  FakePanel(VirtualScheduler& clock, std::vector<std::string>& events, std::string name, FieldScreen screen)
      : screenValue(screen), clock_(clock), events_(events), name_(std::move(name)) {}
  ~FakePanel() override {
    clock_.cancel(alphaTask_);
    for (const auto id : originTasks_) clock_.cancel(id);
  }

  bool isVisible() const override { return visible; }
  double alpha() const override { return alphaValue; }
  void setAlpha(double a) override {
    alphaValue = a;
    events_.push_back(name_ + " alpha " + num(a));
  }
  Rect frame() const override { return frameValue; }
  void setOrigin(Point o) override { frameValue.origin = o; }
  void setContentSize(Size s) override { frameValue.size = s; }
  void setField(FieldContent v, std::optional<int> remaining) override {
    view = std::move(v);
    ++fields;
    remainings.push_back(remaining);
  }
  void setRemaining(std::optional<int> remaining) override { remainings.push_back(remaining); }
  void setTip(std::string text) override { tip = std::move(text); }
  void raise() override {
    visible = true;
    events_.push_back(name_ + " front");
  }
  void hide() override {
    visible = false;
    events_.push_back(name_ + " out");
  }
  void animateAlpha(double to, double seconds, std::function<void()> done) override {
    events_.push_back(name_ + " fade to " + num(to) + " over " + num(seconds));
    clock_.cancel(alphaTask_);
    alphaTask_ = clock_.after(app::seconds(seconds), [this, to, done = std::move(done)] {
      alphaValue = to;
      if (done) done();
    });
  }
  void animateOrigin(Point to, double seconds) override {
    events_.push_back(name_ + " dock over " + num(seconds));
    originTasks_.push_back(clock_.after(app::seconds(seconds), [this, to] { frameValue.origin = to; }));
  }
  void setIgnoresMouseEvents(bool i) override { ignores = i; }
  bool ignoresMouseEvents() const override { return ignores; }
  bool isKey() const override { return false; }
  std::optional<FieldScreen> screen() const override { return screenValue; }

  bool visible = false;
  double alphaValue = 1;
  Rect frameValue;
  bool ignores = false;
  std::optional<FieldContent> view;
  int fields = 0;  // the views set, each a drawing of the field anew
  std::vector<std::optional<int>> remainings;
  std::string tip;
  std::optional<FieldScreen> screenValue;

 private:
  static std::string num(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  VirtualScheduler& clock_;
  std::vector<std::string>& events_;
  std::string name_;
  Scheduler::TaskId alphaTask_ = 0;
  std::vector<Scheduler::TaskId> originTasks_;
};

}  // namespace quindle::app::testing_field
