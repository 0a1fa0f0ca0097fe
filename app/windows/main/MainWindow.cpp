#include "app/windows/main/MainWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QLayout>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>

#include "app/model/Settings.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/ThemedLabel.h"
#include "app/windows/tour/Tour.h"

extern char** environ;

namespace quindle::app {

namespace {

// What the edit items ask of the focused widget, as its own slot.
void sendToFocus(const char* slot) {
  if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

void runLoopFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// A number as the self-test prints it: shortest form, with ".0" when it is whole.
std::string number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// The window's size follows its area, and the window manager keeps its top edge where it was: a taller area
// (the settings) would reach past the screen's bottom, out of the user's reach. The window moves up
// as far as needed, never above the screen's free area.
class KeepOnScreen final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Resize && window != nullptr && window->isVisible()) {
      if (const QScreen* screen = window->screen()) {
        const QRect free = screen->availableGeometry();
        const QRect frame = window->frameGeometry();
        if (frame.bottom() > free.bottom() && frame.top() > free.top()) {
          const int up = std::min(frame.bottom() - free.bottom(), frame.top() - free.top());
          window->move(window->pos() - QPoint(0, up));
        }
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

MainWindow::MainWindow(MainModels models, std::function<void(MainMenuItem::Action)> controllerAction)
    : models_(std::move(models)), controllerAction_(std::move(controllerAction)) {
  themeWatch_ = models_.settings.colorTheme.observe([this](const std::string&) { rebuildView(); });
  if (models_.tour != nullptr) {
    tour_ = std::make_unique<TourPresenter>(
        *models_.tour, models_.notifications, models_.state,
        [this](int step) { return view_ ? view_->tourAnchor(step) : nullptr; },
        [this] { return !models_.settings.tourDone.get() && !Tour::blockedByEnvironment(environ); });
  }
}

MainWindow::~MainWindow() = default;

std::unique_ptr<QMainWindow> MainWindow::makeWindow() {
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(QStringLiteral("Quindle"));
  buildMenu(*window);
  // The window's size always follows the root view: fixed, so the window manager offers no resizing.
  window->layout()->setSizeConstraint(QLayout::SetFixedSize);
  applyAppearance(*window);
  window->installEventFilter(new KeepOnScreen(window.get()));
  return window;
}

void MainWindow::rebuildView() {
  if (!window_) return;
  // The old view may be the one whose click changed the palette: it goes once that click is over.
  if (QWidget* old = window_->takeCentralWidget()) {
    old->hide();
    old->deleteLater();
  }
  applyAppearance(*window_);
  view_ = new MainView(models_);
  window_->setCentralWidget(view_);
}

void MainWindow::show() {
  if (!window_) {
    window_ = makeWindow();
    rebuildView();
    window_->adjustSize();
    if (const QScreen* screen = window_->screen()) {
      const QRect free = screen->availableGeometry();
      window_->move(free.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
  } else if (view_ != nullptr) {
    view_->followMainTab();
  }
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (models_.log) models_.log("main window shown");
  if (tour_) tour_->viewShown();
}

bool MainWindow::inUse() const {
  return window_ && QApplication::activeWindow() != nullptr && window_->isVisible() && !window_->isMinimized();
}

std::string MainWindow::sizeText(double width, double height) {
  return "(" + number(width) + ", " + number(height) + ")";
}

void MainWindow::windowTest(const std::vector<std::function<void()>>& steps) {
  window_ = makeWindow();
  rebuildView();
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  window_->move(-20000, -20000);
  window_->show();
  window_->lower();
  std::cout << "[windowtest] window created" << std::endl;
  runLoopFor(1000);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::cout << "[windowtest] step " << i << std::endl;
    if (steps[i]) steps[i]();
    runLoopFor(1000);
  }
  const QSize size = window_->size();
  std::cout << "[windowtest] ok, frame " << sizeText(size.width(), size.height()) << std::endl;
}

void MainWindow::buildMenu(QMainWindow& window) {
  for (const MainMenuSection& section : mainMenu()) {
    QMenu* menu = window.menuBar()->addMenu(section.title.empty() ? QStringLiteral("Quindle") : uiText(section.title));
    for (const MainMenuItem& item : section.items) {
      if (item.action == MainMenuItem::Action::separator) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(uiText(item.title));
      action->setShortcut(QKeySequence(QString("Ctrl+") + QChar(item.key).toUpper()));
      const MainMenuItem::Action what = item.action;
      QMainWindow* target = &window;
      QObject::connect(action, &QAction::triggered, target, [this, what, target] {
        switch (what) {
          case MainMenuItem::Action::openSettings:
          case MainMenuItem::Action::openHistory:
            if (controllerAction_) controllerAction_(what);
            break;
          case MainMenuItem::Action::hide:
            target->hide();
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

}  // namespace quindle::app
