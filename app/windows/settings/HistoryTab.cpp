#include "app/windows/settings/HistoryTab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"
#include "core/L10n.h"

namespace quindle::app {

// The windows' own button: the stock one stood small and square in the middle of the tab.
HistoryTab::HistoryTab(const SettingsServices& services, QWidget* parent)
    : QWidget(parent), open_(new PaperButton(QString::fromStdString(core::T(core::LS("Verlauf öffnen"))))) {
  auto* box = new QVBoxLayout(this);
  box->setSpacing(14);
  box->addStretch(1);
  auto* text = new QLabel(
      QString::fromStdString(core::T(core::LS("Der Verlauf ist jetzt im Hauptfenster, im Reiter «Verlauf»."))));
  text->setFont(desktopFont(14, QFont::Normal));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  box->addWidget(text);
  box->addWidget(open_, 0, Qt::AlignHCenter);
  box->addStretch(1);
  // Without the application's own controller there is no main window to open: the button does nothing.
  QObject::connect(open_, &QAbstractButton::clicked, this, [open = services.openHistory] {
    if (open) open();
  });
}

}  // namespace quindle::app
