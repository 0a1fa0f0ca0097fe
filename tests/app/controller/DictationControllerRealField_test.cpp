// The controller drawing on the real field (FieldController over panels that fade on the virtual clock): a target
// captured while the field still fades in is drawn at once, and the keys a shown field names follow a
// change of the hold-key setting or of a binding.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/WorkingKeys.h"
#include "app/controller/DictationController.h"
#include "app/field/FieldController.h"
#include "app/field/FieldPort.h"
#include "app/keys/KeyReports.h"
#include "app/targets/DictationTarget.h"
#include "tests/app/ControllerFakes.h"
#include "tests/app/field/FakePanel.h"

namespace quindle::app {
namespace {

using fakes::Kind;
using testing_field::FakePanel;

const FieldScreen kScreen{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};

// Grabs on the X display: the setting's key held alone, and the three hot keys.
const KeyReports kX11{.x11Keys = true, .x11HotKeys = {"Ctrl+Alt+.", "Ctrl+Alt+-", "Ctrl+Alt+,"}};

DictationTarget xterm() {
  DictationTarget t;
  t.pid = 4242;
  t.appName = "XTerm";
  t.windowTitle = "dictation-target";
  return t;
}

class RealField : public fakes::Controller {
 public:
  RealField()
      : controller_(FieldControllerSeams{
            scheduler, settings, defaults,
            [this](FieldPanel::Kind kind) {
              auto p = std::make_unique<FakePanel>(scheduler, events_,
                                                   kind == FieldPanel::Kind::field ? "field" : "tip", kScreen);
              if (kind == FieldPanel::Kind::field) panel_ = p.get();
              return p;
            },
            [] { return std::vector<FieldScreen>{kScreen}; }, [] { return Point{}; }, [](std::string_view) {}}),
        copyField_(controller_) {
    realField = &copyField_;
  }
  ~RealField() override {
    // The controller goes before the field it draws on.
    delegate.reset();
    WorkingKeys::set({});
  }
  void SetUp() override {
    WorkingKeys::set(workingKeysFor(HoldKey::fn, kX11));
    settings.targetMode.set("auto");
    launch();
  }

  void wait(double s) { scheduler.advance(seconds(s)); }
  // What the field draws now: its subtitle, and the target row's place (nullopt: the cursor).
  [[nodiscard]] std::optional<std::string> subtitle() const { return panel_->view->subtitle; }
  [[nodiscard]] std::optional<std::string> target() const {
    const auto& band = panel_->view->band;
    return band && band->targetLabel ? band->targetLabel() : std::nullopt;
  }

 protected:
  std::vector<std::string> events_;
  FakePanel* panel_ = nullptr;
  FieldController controller_;
  FieldControllerPort copyField_;
};

// A capture that answers in the first moments of the field's fade-in (after clicks in the main window, another
// window activated, then the key) is drawn at once: the field never names the cursor while the text goes to
// the captured window. Whichever key started the recording.
TEST_F(RealField, ATargetCapturedWhileTheFieldFadesInIsNamedAtOnce) {
  const std::vector<std::pair<const char*, std::function<void()>>> starts = {
      {"the hot key", [this] { delegate->hotKeyPressed(); }},
      {"the hold key", [this] { f().pushToTalk->onHoldStart(); }},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    start();
    ASSERT_EQ(model->phase().kind, Kind::recording);
    ASSERT_NE(panel_, nullptr);
    ASSERT_TRUE(panel_->view);
    EXPECT_EQ(target(), std::nullopt) << "the cursor until the capture answers";
    wait(0.05);
    ASSERT_TRUE(panel_->visible);
    ASSERT_LT(panel_->alphaValue, 0.5) << "still fading in";
    const int drawn = panel_->fields;
    desk.capturedLatest(xterm());
    ASSERT_NE(f().target, nullptr);
    EXPECT_GT(panel_->fields, drawn) << "the field is drawn anew during its fade-in";
    EXPECT_EQ(target(), "XTerm · dictation-target");
    wait(1);
    EXPECT_EQ(panel_->alphaValue, 1);
    EXPECT_EQ(target(), "XTerm · dictation-target");

    model->setPhase(AppStatePhase::idle());
    controller_.hide();
    wait(2);
  }
}

// The idle field and the recording field name the keys that work: a changed hold-key setting, and a hot key
// let go, show while the field is up (its subtitle was kept as first drawn, naming a key that no longer works).
TEST_F(RealField, TheShownFieldFollowsTheHoldKeySettingAndTheBindings) {
  bus.post(tarnWickShowField);
  wait(1);
  ASSERT_NE(panel_, nullptr);
  EXPECT_EQ(subtitle(), "Hier klicken, Strg+Alt+. drücken oder Strg rechts halten");
  WorkingKeys::set(workingKeysFor(HoldKey::rightOption, kX11));
  EXPECT_EQ(subtitle(), "Hier klicken, Strg+Alt+. drücken oder Alt rechts halten");
  WorkingKeys::set(workingKeysFor(HoldKey::rightOption, KeyReports{.x11Keys = true}));
  EXPECT_EQ(subtitle(), "Hier klicken oder Alt rechts halten") << "the hot keys taken by another program";
  WorkingKeys::set(workingKeysFor(HoldKey::fn, kX11));

  delegate->hotKeyPressed();
  ASSERT_EQ(model->phase().kind, Kind::recording);
  wait(1);
  EXPECT_EQ(subtitle(), "Beenden Strg+Alt+. · Strg rechts+Enter schickt ab · Esc bricht ab");
  WorkingKeys::set(workingKeysFor(HoldKey::rightOption, kX11));
  EXPECT_EQ(subtitle(), "Beenden Strg+Alt+. · Alt rechts+Enter schickt ab · Esc bricht ab");
  WorkingKeys::set(workingKeysFor(HoldKey::off, kX11));
  EXPECT_EQ(subtitle(), "Beenden Strg+Alt+. · Esc bricht ab");
}

}  // namespace
}  // namespace quindle::app
