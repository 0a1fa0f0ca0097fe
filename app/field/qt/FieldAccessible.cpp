#include "app/field/qt/FieldAccessible.h"

#include <QAccessible>
#include <QRectF>
#include <QStringList>

#include <map>
#include <string>

#include "app/field/data/FieldDescription.h"
#include "app/field/qt/FieldWidget.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QRect widgetRect(const Rect& frame, double height) {
  return QRectF(frame.origin.x, height - frame.origin.y - frame.size.height, frame.size.width, frame.size.height)
      .toAlignedRect();
}

bool inside(const Rect& inner, const Rect& outer) {
  return inner.origin.x >= outer.origin.x - 0.5 && inner.origin.y >= outer.origin.y - 0.5 &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + 0.5 &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + 0.5;
}

// The texts drawn within a button, in the order they were laid, as its name.
QString textsWithin(const FieldDescription& d, const FieldElement& button) {
  QStringList parts;
  for (const FieldElement& e : d.elements) {
    if (e.kind == FieldElementKind::text && inside(e.frame, button.frame)) parts << QString::fromStdString(e.text());
  }
  return parts.join(QLatin1Char(' ')).simplified();
}

// The field's status as it says it: its title, and below it its subtitle, whole however they were fitted.
QString statusLine(const FieldWidget& field) {
  const auto& view = field.view();
  if (!view) return {};
  QString line = QString::fromStdString(view->title);
  if (view->subtitle && !view->subtitle->empty()) line += QLatin1Char('\n') + QString::fromStdString(*view->subtitle);
  return line;
}

// The field by its name and the shape it has now, in the words the settings and its menu give the shapes:
// a user who moves it, shrinks it or turns it upright hears which one it became.
QString fieldName(const FieldWidget& field) {
  const QString name = QString::fromStdString(core::T(core::LS("Kleine Leiste")));
  if (!field.view()) return name;
  std::string shape;
  switch (field.view()->mode) {
    case FieldMode::wide:
      shape = core::T(core::LS("Gross"));
      break;
    case FieldMode::square:
      shape = core::T(core::LS("Mini (Quadrat)"));
      break;
    case FieldMode::tall:
      shape = core::T(core::LS("Hochkant"));
      break;
    case FieldMode::pill:
      shape = core::T(core::LS("Minimiert (schmale Leiste)"));
      break;
  }
  return name + QStringLiteral(" · ") + QString::fromStdString(shape);
}

QAccessibleInterface* fieldFamily(QObject* object) {
  auto* field = dynamic_cast<FieldWidget*>(object);
  if (field == nullptr) return nullptr;
  AccessibleLook look;
  look.role = QAccessible::Notification;
  look.name = [field] { return fieldName(*field); };
  look.description = [field] { return QString::fromStdString(field->description().tooltip); };
  look.nodes = [field] { return describedNodes(field->description()); };
  // The field never takes the focus: a new status (recording, converting, pasted) is said aloud.
  look.announcement = [field] { return statusLine(*field); };
  return paintedAccessible(field, std::move(look));
}

}  // namespace

std::vector<AccessibleNode> describedNodes(const FieldDescription& d) {
  std::vector<AccessibleNode> nodes;
  std::map<std::string, int> seen;
  const double height = d.size.height;
  for (const FieldElement& e : d.elements) {
    AccessibleNode node;
    if (e.kind == FieldElementKind::text) {
      node.role = QAccessible::StaticText;
      node.name = QString::fromStdString(e.text());
      if (node.name.trimmed().isEmpty()) continue;
    } else if (e.kind == FieldElementKind::button) {
      node.name = e.tooltip.empty() ? textsWithin(d, e) : QString::fromStdString(e.tooltip);
      node.role = e.on ? QAccessible::CheckBox : QAccessible::Button;
      node.state.checkable = e.on.has_value();
      node.state.checked = e.on.value_or(false);
      node.state.disabled = !e.enabled;
      if (e.action) node.press = e.action;
    } else {
      continue;
    }
    // Keys are the elements' ids, unique among them as they are drawn.
    const int n = seen[e.id]++;
    node.key = n == 0 ? e.id : e.id + "#" + std::to_string(n);
    node.rect = widgetRect(e.frame, height);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void installFieldAccessibility() { addAccessibleFamily(fieldFamily); }

}  // namespace quindle::app
