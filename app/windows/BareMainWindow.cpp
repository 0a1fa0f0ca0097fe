/*
 * Creates the main window on the first show() and connects the entries of mainMenu() to what they
 * do. Settings and history go to the controller's callback, the edit items go to the focused
 * widget by slot name, and the others act on a window or the application directly. Later calls of
 * show() reuse the same window and only bring it back to the front.
 */
#include "app/windows/BareMainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>

#include "app/base/KeyNames.h"

namespace quindle::app {

namespace {

QString text(const std::string& german) { return QString::fromStdString(KeyNames::linuxT(core::LS(german))); }

// What the edit items ask of the focused widget, as its own slot.
void sendToFocus(const char* slot) {
  // The slot is looked up by name at run time. Without a focused widget, or with one that has no
  // such slot, nothing is changed.
  if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

BareMainWindow::BareMainWindow(std::function<void(MainMenuItem::Action)> controllerAction,
                               std::function<void(std::string_view)> log)
    : controllerAction_(std::move(controllerAction)), log_(std::move(log)) {}

// Defined here because the unique_ptr needs the complete QMainWindow to delete it.
BareMainWindow::~BareMainWindow() = default;

void BareMainWindow::build() {
  window_ = std::make_unique<QMainWindow>();
  window_->setWindowTitle("Quindle");
  window_->resize(560, 320);
  auto* line =
      new QLabel(text("Noch nicht gebaut: Einfügen, Ziele, Zielliste, Tray-Menü, die Bereiche dieses "
                      "Fensters, Einstellungen, Dateien und Meetings. Diktieren geht: Strg+Alt+. oder "
                      "fn halten, der Text landet in der Zwischenablage und im Verlauf."));
  line->setWordWrap(true);
  line->setMargin(24);
  window_->setCentralWidget(line);

  QMainWindow* window = window_.get();
  for (const MainMenuSection& section : mainMenu()) {
    // The first section has no title of its own and takes the application's name, untranslated.
    QMenu* menu = window->menuBar()->addMenu(section.title.empty() ? QString("Quindle") : text(section.title));
    for (const MainMenuItem& item : section.items) {
      if (item.action == MainMenuItem::Action::separator) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(text(item.title));
      // Letters are raised to capitals and other keys stay as they are: 'y' gives Ctrl+Y, ','
      // gives Ctrl+,.
      action->setShortcut(QKeySequence(QString("Ctrl+") + QChar(item.key).toUpper()));
      const MainMenuItem::Action what = item.action;
      // The window is also the connection's context, so the connection ends with it and the
      // captured pointer is not used afterwards.
      QObject::connect(action, &QAction::triggered, window, [this, what, window] {
        switch (what) {
          case MainMenuItem::Action::openSettings:
          case MainMenuItem::Action::openHistory:
            if (controllerAction_) controllerAction_(what);
            break;
          case MainMenuItem::Action::hide:
            // Hides this window in particular, whereas close and minimise below act on whichever
            // of the application's windows is active.
            window->hide();
            break;
          case MainMenuItem::Action::terminate:
            QApplication::quit();
            break;
          case MainMenuItem::Action::copy:
            sendToFocus("copy");
            break;
          case MainMenuItem::Action::paste:
            sendToFocus("paste");
            break;
          case MainMenuItem::Action::selectAll:
            sendToFocus("selectAll");
            break;
          case MainMenuItem::Action::close:
            if (QWidget* active = QApplication::activeWindow()) active->close();
            break;
          case MainMenuItem::Action::minimize:
            if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
            break;
          case MainMenuItem::Action::separator:
            break;
        }
      });
    }
  }
}

void BareMainWindow::show() {
  if (!window_) build();
  // show() alone would leave a minimised window minimised.
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (log_) log_("main window shown");
}

bool BareMainWindow::inUse() const {
  // False until the first show(). Any active window of the application satisfies the second test,
  // not just this one.
  return window_ && QApplication::activeWindow() != nullptr && window_->isVisible() && !window_->isMinimized();
}

}  // namespace quindle::app
