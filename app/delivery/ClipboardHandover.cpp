#include "app/delivery/ClipboardHandover.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/desktop/x11/SelectionRequests.h"

namespace quindle::app {

namespace x11 = platform::desktop::x11;

ClipboardHandover::ClipboardHandover() {
  bound_.setSingleShot(true);
  QObject::connect(&bound_, &QTimer::timeout, [this] {
    waitedOut_ = true;
    release();
  });
  auto* application = qGuiApp;
  if (application == nullptr) return;
  auto* native = application->nativeInterface<QNativeInterface::QX11Application>();
  if (native == nullptr || native->connection() == nullptr) return;
  void* connection = native->connection();
  clipboard_ = x11::atomOn(connection, "CLIPBOARD");
  for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}) {
    notText_.push_back(x11::atomOn(connection, name));
  }
  if (clipboard_ == 0) return;
  application->installNativeEventFilter(this);
  // A new owner, this process's own next text among them: what was read before was another offer.
  changed_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [this](QClipboard::Mode mode) {
    if (mode != QClipboard::Clipboard) return;
    expect();
    // What this process offers now, held for the reads to come: reading it asks the X server who owns the
    // clipboard, and a read's own event would wait for that answer. Asked only while it is ours, so that
    // reading it never starts a transfer from another client.
    QClipboard* clipboard = QGuiApplication::clipboard();
    offered_ = clipboard->ownsClipboard() ? clipboard->text(QClipboard::Clipboard).toStdString() : std::string();
  });
  active_ = true;
}

ClipboardHandover::~ClipboardHandover() {
  QObject::disconnect(changed_);
  if (active_ && qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
}

void ClipboardHandover::expect() {
  taken_ = false;
  waitedOut_ = false;
}

// The offer changes only as the clipboard changes hands, which forgets the read: what was read is the offer.
bool ClipboardHandover::takenWith(const std::string& text) const { return active_ && taken_ && offered_ == text; }

bool ClipboardHandover::waitTaken(std::chrono::milliseconds bound) {
  if (!active_ || waitedOut_) return false;
  const auto until = std::chrono::steady_clock::now() + bound;
  // Timers still run, but no key or click is taken up and no bus message read while the keys wait.
  const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
  for (;;) {
    QCoreApplication::processEvents(flags);
    if (taken_) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ClipboardHandover::whenTaken(std::chrono::milliseconds bound, std::function<void()> then) {
  waiting_.push_back(std::move(then));
  if (!active_ || taken_) {
    release();
    return;
  }
  if (!bound_.isActive()) bound_.start(bound);
}

void ClipboardHandover::release() {
  bound_.stop();
  // Queued: a read's event is answered by Qt after this filter returns, and the text goes out first.
  for (std::function<void()>& then : std::exchange(waiting_, {})) {
    if (qGuiApp == nullptr) {
      then();
    } else {
      QTimer::singleShot(0, qGuiApp, std::move(then));
    }
  }
}

bool ClipboardHandover::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto request = x11::selectionRequestOf(message);
  if (request && request->selection == clipboard_ &&
      std::find(notText_.begin(), notText_.end(), request->target) == notText_.end()) {
    taken_ = true;
    release();
  }
  return false;  // Qt answers the request as ever
}

}  // namespace quindle::app
