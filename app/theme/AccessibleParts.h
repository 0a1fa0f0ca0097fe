// How the painted widgets are heard by assistive technology (a screen reader, or any tool that drives the
// application through the accessibility bus): a look per widget (its role, name, value, state and action,
// and the painted elements that are no widgets of their own, such as a segment or a field's button), made
// into one accessible interface that tells the bus when any of them changed. Each widget family has one
// file of looks (…Accessible.cpp) that adds itself here; the process installs one factory that asks them.
// Main thread only.
#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAccessibleInterface;
class QObject;
class QWidget;

namespace quindle::app {

// A painted element of a widget that is not a widget of its own.
struct AccessibleNode {
  std::string key;  // unique among its siblings and stable while the element lasts
  QAccessible::Role role = QAccessible::StaticText;
  QString name;
  QString description;
  QString value;
  QAccessible::State state;  // checkable, checked, selectable, selected, disabled, focused …
  QRect rect;                // in the widget's coordinates
  // What pressing it does ("press", or "toggle" for a checkable element); none: it has no action.
  std::function<void()> press;
  std::vector<AccessibleNode> children;
};

// How a painted widget is heard. Every part left empty keeps what Qt says of the widget.
struct AccessibleLook {
  QAccessible::Role role = QAccessible::Client;
  std::function<QString()> name;
  std::function<QString()> description;
  std::function<QString()> value;
  // Adds to the state Qt reads from the widget (focus, enabled, shown).
  std::function<void(QAccessible::State&)> state;
  // A position between 0 and 1, for a progress bar.
  std::function<std::optional<double>()> fraction;
  // The widget's own action; a checkable widget's is "toggle", any other's "press".
  std::function<void()> press;
  // The painted elements, heard after the widget's child widgets.
  std::function<std::vector<AccessibleNode>()> nodes;
  // What the widget says of the state of things (a status line): each new text is said aloud while the
  // widget stays shown, though it never has the focus. The text it shows with is heard as it appears.
  std::function<QString()> announcement;
};

// The interface of `widget` heard as `look` says. Whenever the widget paints, what the look says now is
// compared with what it said last, and each change is told to the bus: a name, a state, a value, an
// element come or gone, a new announcement.
[[nodiscard]] QAccessibleInterface* paintedAccessible(QWidget* widget, AccessibleLook look);

// A family's maker of interfaces: nullptr for an object it does not know.
using AccessibleFamily = QAccessibleInterface* (*)(QObject* object);
// Adds a family (once; a second call with the same one does nothing). The first call installs the
// process's factory, which asks the families in the order they came.
void addAccessibleFamily(AccessibleFamily family);

// A widget that only paints a picture the texts beside it already say (a symbol, a glyph, a glass): not
// heard at all.
void markDecoration(QWidget* widget);
// A widget that paints `text` itself, heard as a label with that text.
void markPaintedText(QWidget* widget, const QString& text);
// A widget that holds others as one whole (the area buttons' bar, a group of tiles): heard in `role`,
// named `name`. Marks are read when the widget is first heard: set them before anything else in its
// constructor.
void markGroup(QWidget* widget, QAccessible::Role role, const QString& name);

}  // namespace quindle::app
