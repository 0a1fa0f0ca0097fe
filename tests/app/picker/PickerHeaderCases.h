// The target picker's header in the interface language of the test program that includes this: with one
// column and with two, each question shows whole (its fitted text is all of it) between the symbol and the
// key hint, inside the panel the model sizes and places on the screen, and the columns keep their width.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/picker/PickerView.h"
#include "app/picker/TargetList.h"
#include "core/L10n.h"
#include "tests/app/picker/FakePickerPanel.h"

namespace quindle::app::testing_picker {

// Holds the view that draws it, as the Qt panel does.
struct HeaderPanel final : testing_picker::FakePickerPanel {
  HeaderPanel(TargetList& list, Scheduler& clock, const FieldTextMeasurer& measurer)
      : view(std::make_unique<PickerView>(list, clock, measurer)) {}
  std::unique_ptr<PickerView> view;
};

// `hint` is the key hint's first words in the program's language, to be sure which language ran.
inline void expectWholeQuestions(const std::string& hint) {
  const std::string questions[] = {core::T(core::LS("Wohin soll Aufnahme %1?", 2)),
                                   core::T(core::LS("Wohin soll Aufnahme %1?", 12)),
                                   core::T(core::LS("Wohin soll dieser Text?"))};
  const FieldScreen screen{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
  for (const std::size_t columns : {1u, 2u}) {
    for (const auto& question : questions) {
      SCOPED_TRACE(std::to_string(columns) + " column(s): " + question);
      VirtualScheduler clock;
      FixedWidthMeasurer measurer;
      HeaderPanel* panel = nullptr;
      TargetList::Desktop desktop;
      desktop.makePanel = [&](TargetList& list) {
        auto made = std::make_unique<HeaderPanel>(list, clock, measurer);
        panel = made.get();
        return made;
      };
      desktop.screens = [&] { return std::vector<FieldScreen>{screen}; };
      desktop.pointer = [] { return Point{1430, 500}; };  // at the right edge: the panel is pushed inside
      TargetList list(std::move(desktop), [](const auto&) {
        TargetList::Row session;
        session.title = "Sitzung";
        session.kind = TargetList::Leaf{DictationTarget{}};
        TargetList::Row app;
        app.title = "Editor";
        app.kind = TargetList::Branch{[session](const TargetList::Completion& done) { done({session}); }};
        return TargetList::numbered({app}, TargetList::cursorRow(true));
      });
      list.open(question, std::nullopt, std::nullopt, [](const auto&) {});
      if (columns == 2) list.activate(0, list.columns()[0].rows[0]);
      ASSERT_EQ(list.columns().size(), columns);
      ASSERT_NE(panel, nullptr);

      const auto d = panel->view->describe();
      const FieldElement* text = d.field.find("header.text");
      const FieldElement* first = d.field.find("header.hint.0");
      const FieldElement* last = d.field.find("header.hint.4");
      ASSERT_NE(text, nullptr);
      ASSERT_NE(first, nullptr);
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(first->text(), hint);
      EXPECT_EQ(text->text(), question);
      EXPECT_GE(text->frame.minX(), d.field.find("header.symbol")->frame.maxX());
      EXPECT_LE(text->frame.maxX(), first->frame.minX());
      EXPECT_LE(last->frame.maxX(), d.field.size.width - PickerView::kPadding + 1e-9);
      EXPECT_DOUBLE_EQ(d.field.find("column.0")->frame.size.width, TargetList::kColumnWidth);
      EXPECT_EQ(panel->frame().size, d.field.size);
      EXPECT_GE(panel->frame().minX(), screen.visibleFrame.minX());
      EXPECT_LE(panel->frame().maxX(), screen.visibleFrame.maxX());
    }
  }
}

}  // namespace quindle::app::testing_picker
