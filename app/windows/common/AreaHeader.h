// The top of a list area (history, pages): its title in the serif face and the muted line under it that
// counts what the list holds. Main thread only.
#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace quindle::app {

class ClampedLabel;

struct AreaHeader {
  QVBoxLayout* layout;  // title over count, for the area's own layout to take
  ClampedLabel* count;  // empty until the area sets it
};

[[nodiscard]] AreaHeader makeAreaHeader(const QString& title, QWidget* parent);

}  // namespace quindle::app
