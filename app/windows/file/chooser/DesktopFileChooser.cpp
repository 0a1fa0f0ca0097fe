#include "app/windows/file/chooser/DesktopFileChooser.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <sstream>

#include "app/base/Log.h"
#include "core/L10n.h"
#include "platform/desktop/portal/FileChooserPortal.h"

namespace quindle::app {

namespace portal = platform::desktop::portal;

DesktopFileChooser::DesktopFileChooser(QWidget* parent, std::string busAddress)
    : parent_(parent), busAddress_(std::move(busAddress)), fallback_(parent), context_(std::make_unique<QObject>()) {}

DesktopFileChooser::~DesktopFileChooser() {
  // The portal's bus thread ends before the context its answers would go to.
  portal_.reset();
}

void DesktopFileChooser::choose(Chosen chosen) {
  if (asking_) return;  // the desktop's dialog is open; it keeps itself in front
  if (fallback_.dialog() != nullptr) {
    fallback_.choose(std::move(chosen));
    return;
  }
  if (!portal_) {
    std::string why;
    portal_ = portal::FileChooserPortal::open(busAddress_, why);
    if (!portal_) {
      fallback_.choose(std::move(chosen));
      return;
    }
  }
  portal::OpenFileRequest request;
  // On X11 the desktop's dialog is made a transient of our window; a Wayland parent would need an exported
  // handle, and a dialog without one is merely not stacked above the window.
  if (parent_ && QGuiApplication::platformName() == "xcb" && parent_->window()->isVisible()) {
    std::ostringstream id;
    id << "x11:" << std::hex << parent_->window()->winId();
    request.parentWindow = id.str();
  }
  request.title = core::T(core::LS("Audiodatei wählen"));
  request.filter = {audioFileFilterName(), audioFilePatterns()};
  request.folder = defaultStartFolder().string();
  asking_ = true;
  QPointer<QObject> context = context_.get();
  portal_->openFile(
      request, [this, context, chosen = std::move(chosen)](portal::FileChoice choice, const std::string& path) mutable {
        if (!context) return;
        QMetaObject::invokeMethod(context, [this, choice, path, chosen = std::move(chosen)]() mutable {
          asking_ = false;
          if (choice == portal::FileChoice::chosen) {
            chosen(std::filesystem::path(path));
          } else if (choice == portal::FileChoice::unavailable) {
            Log::app("file chooser: no desktop file chooser answers; showing Qt's dialog");
            fallback_.choose(std::move(chosen));
          }
        });
      });
}

}  // namespace quindle::app
