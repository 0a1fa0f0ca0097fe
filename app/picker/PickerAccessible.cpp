/*
 * Turns the painted picker into a tree of accessible nodes for assistive technology.
 * pickerFamily() recognises the picker widget and supplies its name and nodes through callbacks;
 * pickerNodes() then reads the view's flat description and sorts it by key into header texts,
 * column lists and their rows. withOneKeyHint() joins the pieces of the key hint on the way.
 * installPickerAccessibility() must have registered the family for any of this to be reached.
 */
#include "app/picker/PickerAccessible.h"

#include <map>
#include <string>
#include <string_view>

#include "app/field/qt/FieldAccessible.h"
#include "app/picker/PickerView.h"
#include "app/picker/QtPickerPanel.h"

namespace quindle::app {
namespace {

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The picker's elements as columns of rows: the description names them "column.N", "column.N.title",
// "column.N.row.K" (the row's button) and "column.N.row.K.title", ".check", ".number".
std::vector<AccessibleNode> pickerNodes(PickerWidget& picker) {
  const PickerDescription described = picker.view().describe();
  const std::vector<AccessibleNode> flat = describedNodes(described.field);
  std::map<std::string, const AccessibleNode*> byKey;
  // The map points into flat, which therefore stays unchanged for the rest of the function.
  for (const AccessibleNode& node : flat) byKey.emplace(node.key, &node);
  std::vector<AccessibleNode> header;
  // The header's texts first, as they are read: the question and the key hint.
  for (const AccessibleNode& node : flat) {
    if (!startsWith(node.key, "column.")) header.push_back(node);
  }
  std::vector<AccessibleNode> out = withOneKeyHint(std::move(header));
  // Places rather than pointers, because out may move its nodes as more columns are added.
  std::map<std::string, std::size_t> columns;  // column id → place in out
  for (const FieldElement& e : described.field.elements) {
    // Only a column's own shape passes: "column.2" has no further dot, while "column.2.row.0" has
    // one and is skipped.
    if (e.kind != FieldElementKind::shape || !startsWith(e.id, "column.") ||
        e.id.find('.', std::string_view("column.").size()) != std::string::npos) {
      continue;
    }
    AccessibleNode column;
    column.key = e.id;
    column.role = QAccessible::List;
    if (const auto title = byKey.find(e.id + ".title"); title != byKey.end()) column.name = title->second->name;
    // Frames are measured from the bottom edge and node rectangles from the top, so y is flipped:
    // in a view 300 high, a frame at y 40 with height 20 gets its top at 300 - 40 - 20 = 240.
    const double height = described.field.size.height;
    column.rect = QRectF(e.frame.origin.x, height - e.frame.origin.y - e.frame.size.height, e.frame.size.width,
                         e.frame.size.height)
                      .toAlignedRect();
    columns.emplace(e.id, out.size());
    out.push_back(std::move(column));
  }
  for (const AccessibleNode& node : flat) {
    if (!startsWith(node.key, "column.")) continue;
    // Splits the key at the first dot after the column number: "column.1.row.2" gives column
    // "column.1" and rest "row.2". Searching from behind the prefix keeps the dot in "column."
    // from matching.
    const std::size_t dot = node.key.find('.', std::string_view("column.").size());
    const auto column = columns.find(node.key.substr(0, dot));
    if (column == columns.end()) continue;
    const std::string rest = dot == std::string::npos ? std::string() : node.key.substr(dot + 1);
    AccessibleNode& list = out[column->second];
    if (rest == "title") continue;  // the list's name
    if (startsWith(rest, "row.") && node.role == QAccessible::Button) {
      AccessibleNode row = node;
      row.role = QAccessible::ListItem;
      if (const auto title = byKey.find(node.key + ".title"); title != byKey.end()) row.name = title->second->name;
      if (const auto digit = byKey.find(node.key + ".number"); digit != byKey.end()) row.value = digit->second->name;
      row.state.selectable = true;
      // Looked for in the description itself: the presence of a check element is what marks the
      // row as selected.
      row.state.selected = described.field.find(node.key + ".check") != nullptr;
      const QPointF centre = QRectF(row.rect).center();
      auto* target = &picker;
      // The press runs later and holds only the widget's pointer and a copy of the centre, so the
      // picker must still exist then. It goes through the view's click, the same path for every
      // row.
      row.press = [target, centre] { target->view().click({centre.x(), centre.y()}); };
      list.children.push_back(std::move(row));
      continue;
    }
    if (startsWith(rest, "row.")) continue;  // a row's title and digit: the row's name and value
    list.children.push_back(node);
  }
  return out;
}

QAccessibleInterface* pickerFamily(QObject* object) {
  auto* picker = dynamic_cast<PickerWidget*>(object);
  // Null for an object of another type, which this family does not describe.
  if (picker == nullptr) return nullptr;
  AccessibleLook look;
  look.role = QAccessible::Window;
  // The question whole, as the header may show it shortened.
  look.name = [picker] { return QString::fromStdString(picker->view().model().header()); };
  // Built anew at each call, so the nodes follow the view's present content.
  look.nodes = [picker] { return pickerNodes(*picker); };
  return paintedAccessible(picker, std::move(look));
}

}  // namespace

// Nodes without the hint prefix pass through in order. The first hint part is replaced by the
// joined node, and later parts only widen its rectangle and extend its name.
std::vector<AccessibleNode> withOneKeyHint(std::vector<AccessibleNode> nodes) {
  constexpr std::string_view kHint = "header.hint";
  std::vector<AccessibleNode> out;
  std::size_t hint = 0;  // where the joined hint stands in out, once made
  bool made = false;
  for (AccessibleNode& node : nodes) {
    if (!startsWith(node.key, kHint)) {
      out.push_back(std::move(node));
      continue;
    }
    if (!made) {
      AccessibleNode joined;
      joined.key = std::string(kHint);
      joined.role = QAccessible::StaticText;
      joined.rect = node.rect;
      joined.name = node.name.trimmed();
      hint = out.size();
      out.push_back(std::move(joined));
      made = true;
      continue;
    }
    AccessibleNode& joined = out[hint];
    joined.rect = joined.rect.united(node.rect);
    // A blank part adds its area but no second space: "Press", " " and "Esc" become "Press Esc".
    if (!node.name.trimmed().isEmpty()) joined.name += QStringLiteral(" ") + node.name.trimmed();
  }
  return out;
}

void installPickerAccessibility() { addAccessibleFamily(pickerFamily); }

}  // namespace quindle::app
