#include "app/windows/settings/SettingsWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <string>
#include <utility>

#include "app/theme/AccessibleParts.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/settings/SettingsView.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

// A window holding one view, not deleted when closed.
std::unique_ptr<QWidget> makeWindow() {
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  const QString title = QString::fromStdString(core::T(core::LS("Quindle – Einstellungen")));
  // A plain widget is heard as a filler even as a window; a screen reader names a frame by its title.
  markGroup(window.get(), QAccessible::Window, title);
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(title);
  auto* box = new QVBoxLayout(window.get());
  box->setContentsMargins(0, 0, 0, 0);
  return window;
}

// Puts `view` into `window` in place of what was there and fixes the window to its size.
void host(QWidget& window, SettingsView* view) {
  QLayout* box = window.layout();
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QWidget* old = item->widget()) old->deleteLater();
    delete item;
  }
  box->addWidget(view);
  view->show();
  window.setFixedSize(SettingsView::kWidth, SettingsView::kHeight);
}

void runLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsServices services) : services_(std::move(services)) {}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::show(Tab tab) {
  view_ = new SettingsView(services_, static_cast<int>(tab));
  if (!window_) {
    window_ = makeWindow();
    host(*window_, view_);
    // Centred when it is made only: a window the user moved comes back where it was left.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      window_->move(area.center() - QPoint(SettingsView::kWidth / 2, SettingsView::kHeight / 2));
    }
  } else {
    host(*window_, view_);
  }
  applyAppearance(*window_);
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (services_.log) services_.log("settings window shown (tab " + std::to_string(static_cast<int>(tab)) + ")");
}

void SettingsWindow::windowTest(std::ostream& out, int settleMs) {
  for (Tab tab : {Tab::general, Tab::history, Tab::about}) {
    std::unique_ptr<QWidget> window = makeWindow();
    host(*window, new SettingsView(services_, static_cast<int>(tab)));
    applyAppearance(*window);
    window->move(-20000, -20000);
    window->show();
    window->lower();
    runLoop(settleMs);
    const QSize frame = window->frameGeometry().size();
    out << "[windowtest] settings tab " << static_cast<int>(tab) << " ok, frame (" << frame.width() << ", "
        << frame.height() << ")\n";
    window->hide();
  }
}

}  // namespace quindle::app
