// How the settings' painted controls are heard: a switch row is a check box with its state; a segmented
// picker is a group named by its label holding one radio button per segment, the chosen one checked; a
// colour tile is a radio button of the colour-theme group; the settings window's tabs are page tabs, the
// shown one selected.
#include <QAbstractButton>

#include "app/theme/AccessibleParts.h"
#include "app/theme/Palette.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/main/ThemedLabel.h"
#include "app/windows/settings/SettingsForm.h"
#include "app/windows/settings/SettingsView.h"
#include "app/windows/settings/ThemeGrid.h"

namespace quindle::app {
namespace {

std::vector<AccessibleNode> segments(const SegmentedPicker& picker) {
  std::vector<AccessibleNode> nodes;
  const std::string chosen = picker.selected();
  for (std::size_t i = 0; i < picker.options().size(); ++i) {
    const SegmentedPicker::Option& option = picker.options()[i];
    AccessibleNode node;
    node.key = option.value;
    node.role = QAccessible::RadioButton;
    node.name = option.title;
    node.state.checkable = true;
    node.state.checked = option.value == chosen;
    // One Tab stop for the whole picker: a segment is focused only as the chosen one while it has the focus.
    node.state.focused = node.state.checked && picker.hasFocus();
    node.rect = picker.segmentRect(i);
    auto* target = const_cast<SegmentedPicker*>(&picker);
    node.press = [target, i] { target->choose(i); };
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace

QAccessibleInterface* settingsAccessible(QObject* object) {
  if (auto* toggle = dynamic_cast<ToggleRow*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::CheckBox;
    look.name = [toggle] { return toggle->text(); };
    look.state = [toggle](QAccessible::State& s) {
      s.checkable = true;
      s.checked = toggle->value();
    };
    return paintedAccessible(toggle, std::move(look));
  }
  if (auto* picker = dynamic_cast<SegmentedPicker*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::Grouping;
    look.value = [picker] {
      for (const auto& option : picker->options()) {
        if (option.value == picker->selected()) return option.title;
      }
      return QString();
    };
    look.nodes = [picker] { return segments(*picker); };
    return paintedAccessible(picker, std::move(look));
  }
  if (auto* tile = dynamic_cast<ThemeTile*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::RadioButton;
    look.name = [tile] { return QString::fromStdString(tile->palette().name); };
    look.state = [tile](QAccessible::State& s) {
      s.checkable = true;
      s.checked = tile->selected();
    };
    return paintedAccessible(tile, std::move(look));
  }
  if (auto* grid = dynamic_cast<ThemeGrid*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::Grouping;
    look.name = [] { return uiText("Farbthema"); };
    return paintedAccessible(grid, std::move(look));
  }
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget != nullptr && widget->property(kSettingsTabProperty).toBool()) {
    auto* button = static_cast<QAbstractButton*>(widget);
    AccessibleLook look;
    look.role = QAccessible::PageTab;
    look.name = [button] { return button->text(); };
    look.state = [button](QAccessible::State& s) {
      s.selectable = true;
      const auto* view = dynamic_cast<const SettingsView*>(button->parentWidget());
      s.selected = view != nullptr && view->tabButton(view->tab()) == button;
    };
    return paintedAccessible(button, std::move(look));
  }
  return nullptr;
}

}  // namespace quindle::app
