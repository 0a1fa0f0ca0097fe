#include "app/windows/main/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLayout>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "app/field/qt/QtFloatingPanel.h"
#include "app/model/Settings.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/ThemedLabel.h"
#include "app/windows/main/WindowRoom.h"
#include "app/windows/tour/Tour.h"
#include "platform/desktop/wayland/SwayIpc.h"
#include "platform/desktop/x11/Ewmh.h"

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

// The least height the area is given below the window's top edge before the window moves up instead.
constexpr int kLeastContent = 360;
// What a window manager's title bar and borders add before the window is framed and they can be read.
constexpr int kGuessedFrame = 40;

// The window's frame on the screen. On X11 it is asked of the server: after a reparenting window manager
// has framed or moved the window, Qt's own idea of its place can be off by the title bar. Elsewhere Qt's,
// with a guessed title bar until the window is framed.
struct Frame {
  int x = 0;
  int top = 0;
  int extra = 0;  // what the frame adds to the window's height
};
Frame frameOf(const QMainWindow& window) {
  if (window.isVisible() && window.testAttribute(Qt::WA_WState_Created)) {
    if (const auto* x11 = floatingPanelWindowManager()) {
      if (const auto place = platform::desktop::x11::framePlace(*x11, window.winId())) {
        return {place->x, place->y, place->above + place->below > 0 ? place->above + place->below : kGuessedFrame};
      }
    }
  }
  const QRect frame = window.frameGeometry();
  const int extra = frame.height() - window.height();
  return {frame.x(), frame.top(), extra > 0 ? extra : kGuessedFrame};
}

// The menu bar's height where it is drawn in the window (not when a desktop shows it elsewhere).
int menuHeightOf(const QMainWindow& window) {
  const QWidget* bar = window.menuWidget();
  if (bar == nullptr || bar->isHidden()) return 0;
  const auto* menuBar = qobject_cast<const QMenuBar*>(bar);
  return menuBar != nullptr && menuBar->isNativeMenuBar() ? 0 : std::max(bar->height(), bar->sizeHint().height());
}

// The window's place and room on its screen now; the menu bar counts with the frame, above the view.
WindowRoom roomOf(const QMainWindow& window) {
  WindowRoom room;
  const QScreen* screen = window.screen();
  if (screen == nullptr) return room;
  const QRect free = screen->availableGeometry();
  room.freeTop = free.top();
  room.freeHeight = free.height();
  room.placed = window.isVisible();
  const Frame frame = frameOf(window);
  room.decoration = frame.extra + menuHeightOf(window);
  room.frameTop = frame.top;
  return room;
}

// Keeps the window's top edge where the user put it when an area changes its height. Most window managers
// keep it themselves; sway centres a floating window again at every change of size, so there a move to the
// centre soon after one is undone over sway's socket. When the window no longer fits below its top edge it
// moves up as far as needed.
class KeepTopEdge final : public QObject {
 public:
  explicit KeepTopEdge(QMainWindow* window) : QObject(window), window_(window) {
    if (const char* socket = std::getenv("SWAYSOCK"); socket != nullptr) swaySocket_ = socket;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || !window_->isVisible()) return QObject::eventFilter(watched, event);
    const bool sway = !swaySocket_.empty();
    if (event->type() == QEvent::Show) {
      framingChecks_ = kFramingChecks;
      seenSize_ = window_->size();
      if (sway && placed_) {
        // Hidden and shown again: sway centres the window it maps anew, and the place the user gave it
        // before is put back as after a change of size; the first move heard after the show is sway's
        // however late a busy machine hears it.
        putBacks_ = kPutBacks;
        resized_.start();
        shownAgain_ = true;
      } else {
        placed_ = false;
      }
    }
    if (framingChecks_ > 0 && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) fitOnceFramed();
    if (event->type() == QEvent::Resize) {
      seenSize_ = window_->size();
      WindowRoom room = roomOf(*window_);
      // On sway the window may already stand centred anew: the place it had before counts.
      if (sway && placed_) room.frameTop = kept_.y();
      const int top = frameTopFor(room, window_->height() - menuHeightOf(*window_));
      // Before sway has placed the window once after a show, its place is sway's to choose.
      if (sway && placed_) {
        kept_ = QPoint(kept_.x(), top);
        putBacks_ = kPutBacks;
        resized_.start();
        const Frame frame = frameOf(*window_);
        if (QPoint(frame.x, frame.top) != kept_) putBack(QPoint(frame.x, frame.top));
      } else if (!sway) {
        const Frame frame = frameOf(*window_);
        moveFrameTop(frame, top);
        kept_ = QPoint(frame.x, top);
      }
    } else if (event->type() == QEvent::Move) {
      // A new place and size heard together (a busy toolkit reads sway's centring with the change of size)
      // come as a move before the resize: the resize that follows compares the place with the kept one.
      if (sway && placed_ && window_->size() != seenSize_) return QObject::eventFilter(watched, event);
      const Frame frame = frameOf(*window_);
      const QPoint now(frame.x, frame.top);
      if (!sway && topWhenHeard_ && knowsPlace(frame)) {
        const WindowRoom room = roomOf(*window_);
        moveFrameTop(frame, frameTopFor(room, window_->height() - menuHeightOf(*window_)));
      }
      const bool sways = shownAgain_ || (resized_.isValid() && resized_.elapsed() < kReplacedWithinMs);
      shownAgain_ = false;
      if (sway && sways && now != kept_ && centred(now)) {
        putBack(now);
      } else {
        kept_ = now;
        placed_ = true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Sway's centring comes soon after the change of size, but on a busy machine seconds may pass before it is
  // heard; a move that lands the window centred in that time is sway's, any other one the user's.
  static constexpr int kReplacedWithinMs = 5000;
  static constexpr int kFramingChecks = 8;
  // Moves back asked of sway after one change of size, at most: one that does not take is not repeated
  // without end.
  static constexpr int kPutBacks = 3;

  // The window was placed and sized with a guessed frame: once the window manager has framed it, the real
  // frame's height sets the view's room, and a window that reaches past the free area moves up.
  void fitOnceFramed() {
    const auto* x11 = floatingPanelWindowManager();
    const auto place = x11 != nullptr ? platform::desktop::x11::framePlace(*x11, window_->winId()) : std::nullopt;
    // A window manager that draws no frame (sway) never says one: the guess stands after a few looks.
    if (x11 != nullptr && (!place || place->above == 0) && --framingChecks_ > 0) return;
    framingChecks_ = 0;
    if (QWidget* view = window_->centralWidget()) view->updateGeometry();
    const WindowRoom room = roomOf(*window_);
    moveFrameTop(frameOf(*window_), frameTopFor(room, window_->height() - menuHeightOf(*window_)));
  }

  // Whether Qt's idea of the window's place, which a move starts from, is where the window manager put the
  // frame. On a busy machine Qt hears of the window manager's moves late.
  [[nodiscard]] bool knowsPlace(const Frame& frame) const { return std::abs(window_->x() - frame.x) <= 8; }

  // Moves the frame's top to `top`, by as much as it must go from where it is. A move worked out from a
  // place Qt has not heard of yet would put the window back where Qt last knew it: it waits for Qt to hear.
  void moveFrameTop(const Frame& frame, int top) {
    if (!knowsPlace(frame)) {
      topWhenHeard_ = true;
      return;
    }
    topWhenHeard_ = false;
    if (top != frame.top) window_->move(window_->x(), window_->y() - (frame.top - top));
  }

  // Whether the frame's top-left `at` centres the window on its screen, as sway places a floating window:
  // across exactly, down within its title bar (sway centres the window with the title and border it draws,
  // which X does not see).
  [[nodiscard]] bool centred(QPoint at) const {
    const QScreen* screen = window_->screen();
    if (screen == nullptr) return true;
    const int width = window_->width(), height = window_->height();
    for (const QRect area : {screen->geometry(), screen->availableGeometry()}) {
      if (std::abs(at.x() - (area.x() + (area.width() - width) / 2)) <= 2 &&
          std::abs(at.y() - (area.y() + (area.height() - height) / 2)) <= 40)
        return true;
    }
    return false;
  }

  void putBack(QPoint now) {
    if (putBacks_ <= 0) return;
    --putBacks_;
    const QPoint by = now - kept_;
    std::string why;
    auto ipc = platform::desktop::wayland::SwayIpc::connect(swaySocket_, why);
    if (!ipc) return;
    // The window by its X11 id: sway's criteria reach XWayland windows so.
    const std::string window = "[id=" + std::to_string(window_->winId()) + "] ";
    std::string commands;
    const auto add = [&](int pixels, const char* back, const char* forth) {
      if (pixels == 0) return;
      if (!commands.empty()) commands += "; ";
      commands += window + (pixels > 0 ? back : forth) + std::to_string(std::abs(pixels)) + " px";
    };
    add(by.x(), "move left ", "move right ");
    add(by.y(), "move up ", "move down ");
    if (!commands.empty()) (void)ipc->run(commands, why);
  }

  QMainWindow* window_;
  std::string swaySocket_;
  int framingChecks_ = 0;  // left to look for the frame after a show
  QElapsedTimer resized_;
  QPoint kept_;                // where the user put the frame's top-left
  QSize seenSize_;             // the window's size at the last resize heard
  bool topWhenHeard_ = false;  // a move of the top edge waits for Qt to hear where the window is
  bool placed_ = false;        // whether kept_ holds a place yet
  bool shownAgain_ = false;    // shown again on sway, no move heard since
  int putBacks_ = 0;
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
  window->installEventFilter(new KeepTopEdge(window.get()));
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
  // Asked at each layout, so the room is the screen's and the top edge's of that moment.
  view_->setHeightLimit([window = window_.get()] { return contentHeightLimit(roomOf(*window), kLeastContent); });
  window_->setCentralWidget(view_);
}

void MainWindow::show() {
  if (!window_) {
    window_ = makeWindow();
    rebuildView();
    window_->adjustSize();
    if (const QScreen* screen = window_->screen()) {
      const QRect free = screen->availableGeometry();
      const int top = frameTopFor(roomOf(*window_), window_->height() - menuHeightOf(*window_));
      window_->move(free.center().x() - window_->width() / 2, top);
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
