// The widgets of a class below a widget. The area's own widgets carry no meta-object of their own, so
// QObject::findChildren<T>() would take any widget for one; this looks at the real class.
#pragma once

#include <QWidget>

#include <vector>

namespace quindle::app::testing_windows {

template <class T>
std::vector<T*> widgetsOf(const QWidget& parent) {
  std::vector<T*> out;
  for (QWidget* w : parent.findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
  return out;
}

}  // namespace quindle::app::testing_windows
