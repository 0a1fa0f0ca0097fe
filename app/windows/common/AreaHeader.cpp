#include "app/windows/common/AreaHeader.h"

#include <QVBoxLayout>

#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"

namespace quindle::app {

AreaHeader makeAreaHeader(const QString& title, QWidget* parent) {
  auto* layout = new QVBoxLayout;
  layout->setSpacing(2);
  layout->addWidget(new ClampedLabel(title, areaFont(20, QFont::DemiBold, true), Theme::ink(), 1, parent));
  auto* count = new ClampedLabel({}, areaFont(12), Theme::muted(), 1, parent);
  layout->addWidget(count);
  return {layout, count};
}

}  // namespace quindle::app
