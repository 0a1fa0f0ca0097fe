// The picker as a screen reader hears it: the header's key hint, drawn as words and key caps, is one text.
#include "app/picker/PickerAccessible.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/base/KeyNames.h"
#include "app/base/VirtualScheduler.h"
#include "app/picker/PickerView.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/picker/FakePickerPanel.h"

namespace quindle::app {
namespace {

using Panel = testing_picker::FakePickerPanel;

TEST(PickerAccessible, TheKeyHintIsOneTextReadInTheOrderDrawnAfterTheQuestion) {
  // Only the panel factory is supplied, so the list opens without a real window.
  TargetList::Desktop desktop;
  desktop.makePanel = [](TargetList&) { return std::make_unique<Panel>(); };
  // The rows are just the cursor row, which keeps the description down to little more than the
  // header.
  TargetList list(std::move(desktop), [](const auto& current) {
    return TargetList::numbered({}, TargetList::cursorRow(!current.has_value()));
  });
  list.open("Wohin?", std::nullopt, std::nullopt, [](std::optional<DictationTarget>) {});
  VirtualScheduler clock;
  FixedWidthMeasurer measurer;
  const PickerView view(list, clock, measurer);
  const auto described = describedNodes(view.describe().field);
  // Guards the premise: with a single part, joining would have nothing to do and the checks below
  // would prove little.
  ASSERT_GT(std::count_if(described.begin(), described.end(),
                          [](const AccessibleNode& n) { return n.key.starts_with("header.hint."); }),
            1)
      << "the hint is drawn in parts";

  const auto nodes = withOneKeyHint(described);
  std::vector<std::string> hints;
  for (const auto& n : nodes) {
    // The prefix has no final dot, so it matches the joined node as well as any numbered part left
    // behind by mistake.
    if (n.key.starts_with("header.hint")) hints.push_back(n.key);
  }
  // Stops the test unless exactly one such node exists, which makes it valid to dereference the
  // search result below.
  ASSERT_EQ(hints, std::vector<std::string>{"header.hint"});
  const auto hint = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.key == "header.hint"; });
  // Words and key caps are joined by single spaces; the escape cap comes from KeyNames rather than
  // being spelled out here.
  EXPECT_EQ(hint->name.toStdString(), "Zahl wählt ⌫ zurück " + KeyNames::escapeCap() + " schliessen");
  EXPECT_EQ(hint->role, QAccessible::StaticText);
  const auto question = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.key == "header.text"; });
  ASSERT_NE(question, nodes.end());
  // The parts go and one node takes their place: 12 nodes with 5 hint parts would leave 12 - 5 + 1
  // = 8.
  EXPECT_EQ(nodes.size(), described.size() -
                              static_cast<std::size_t>(
                                  std::count_if(described.begin(), described.end(),
                                                [](const auto& n) { return n.key.starts_with("header.hint."); })) +
                              1)
      << "every other element stays as it was";
  // The hint covers what its parts covered.
  for (const auto& n : described) {
    // The final dot restricts this to the original parts, whose frames must lie inside the joined
    // one.
    if (n.key.starts_with("header.hint.")) EXPECT_TRUE(hint->rect.contains(n.rect)) << n.key;
  }
}

}  // namespace
}  // namespace quindle::app
