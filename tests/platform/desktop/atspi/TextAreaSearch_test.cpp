#include "platform/desktop/atspi/TextAreaSearch.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace atspi = quindle::platform::desktop::atspi;

namespace {

// A tree of numbered elements: each with its kind and its children.
struct Tree {
  struct Element {
    atspi::Inspected seen{false, true};
    std::vector<int> children;
  };
  std::map<int, Element> elements;
  mutable std::vector<int> inspected;

  std::optional<int> find(int root = 0) const {
    return atspi::findTextArea(
        root, 0,
        [this](int id) {
          inspected.push_back(id);
          return elements.at(id).seen;
        },
        [this](int id) { return elements.at(id).children; });
  }

  // A chain 0 → 1 → … → `length`, the last one a text area.
  static Tree chain(int length) {
    Tree tree;
    for (int i = 0; i < length; ++i) tree.elements[i].children = {i + 1};
    tree.elements[length].seen = {true, false};
    return tree;
  }
};

constexpr atspi::Inspected kTextArea{true, false};
constexpr atspi::Inspected kHidden{false, false};

}  // namespace

TEST(TextAreaSearch, FindsTheLastTextAreaInTheWindowsOrder) {
  Tree tree;
  tree.elements[0].children = {1, 2, 3};
  tree.elements[1].seen = kTextArea;  // a notes field at the top
  tree.elements[2].children = {4, 5};
  tree.elements[3].children = {};  // a button row after the input: nothing in it
  tree.elements[4].seen = kTextArea;
  tree.elements[5].seen = kTextArea;  // the input at the bottom
  EXPECT_EQ(tree.find(), 5);
  // Children last to first, each before its children: the button row, then the group's last child.
  EXPECT_EQ(tree.inspected, (std::vector<int>{0, 3, 2, 5}));
}

TEST(TextAreaSearch, AnElementIsTestedBeforeItsChildren) {
  Tree tree;
  tree.elements[0].children = {1};
  tree.elements[1] = {kTextArea, {2}};
  tree.elements[2].seen = kTextArea;
  EXPECT_EQ(tree.find(), 1);
}

TEST(TextAreaSearch, HiddenOrUnreadableElementsAreNotSearchedBelow) {
  Tree tree;
  tree.elements[0].children = {1, 2};
  tree.elements[1].seen = kTextArea;
  tree.elements[2] = {kHidden, {3}};
  tree.elements[3].seen = kTextArea;
  EXPECT_EQ(tree.find(), 1);
}

TEST(TextAreaSearch, DepthLimit) {
  struct Case {
    int depth;
    bool found;
  };
  for (const Case c : {Case{atspi::kTextAreaDepth - 1, true}, Case{atspi::kTextAreaDepth, false},
                       Case{atspi::kTextAreaDepth + 5, false}}) {
    SCOPED_TRACE(c.depth);
    const Tree tree = Tree::chain(c.depth);
    EXPECT_EQ(tree.find().has_value(), c.found);
  }
}

TEST(TextAreaSearch, NothingInAnEmptyWindow) {
  Tree tree;
  tree.elements[0].children = {};
  EXPECT_FALSE(tree.find());
}
