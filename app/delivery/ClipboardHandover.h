// Whether the desktop has taken up the X11 clipboard this process has just put. GNOME's compositor hands
// the X11 clipboard on to native windows only once it has asked the new owner what it offers and read its
// text; a paste chord that reaches a native window before that pastes what the window was offered before:
// the old text, or, read from an owner that no longer serves it, the text's Latin-1 form with every
// non-ASCII character lost. So the paste keys wait until another client has read the clipboard's text,
// and a text GNOME has already taken up since it was put is not put again (which would have GNOME take it
// up once more). The wait can also be had without blocking (whenTaken): the paste's first X round trips
// (the keys held, the window in front) are answered only once GNOME is done taking the clipboard up, and it
// takes it up only while this process's loop serves the read. Needs a QGuiApplication on X11 (inert
// elsewhere); main thread only.
#pragma once

#include <QAbstractNativeEventFilter>

#include <QMetaObject>

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quindle::app {

class ClipboardHandover final : public QAbstractNativeEventFilter {
 public:
  ClipboardHandover();
  ~ClipboardHandover() override;
  ClipboardHandover(const ClipboardHandover&) = delete;
  ClipboardHandover& operator=(const ClipboardHandover&) = delete;

  // Right before the text is put: what was read before no longer counts.
  void expect();
  // Runs the X11 events (no input events) until another client has read the text since expect(), for at
  // most `bound`; false when none did, or off X11, or when whenTaken already waited its bound out for this
  // offer.
  [[nodiscard]] bool waitTaken(std::chrono::milliseconds bound);
  // Runs `then` from the event loop once another client has read the text since the clipboard last changed
  // hands, or after `bound`, or at once (posted) when it was read already or off X11; never inside the
  // read's own event, which Qt answers first. Every `then` waiting runs; each one once.
  void whenTaken(std::chrono::milliseconds bound, std::function<void()> then);
  // Whether another client has read the clipboard's text since it last changed hands, and the text it was
  // offered then was `text`.
  [[nodiscard]] bool takenWith(const std::string& text) const;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  bool active_ = false;
  std::uint32_t clipboard_ = 0;
  std::vector<std::uint32_t> notText_;  // the targets that ask about the offer, not for the text
  bool taken_ = false;
  bool waitedOut_ = false;  // whenTaken's bound passed without a read: this offer is not waited for again
  std::vector<std::function<void()>> waiting_;  // whenTaken's, until they run
  QTimer bound_;
  std::string offered_;  // this process's text on the clipboard since it last changed hands; empty: none
  QMetaObject::Connection changed_;

  // Posts what waits to the event loop and forgets it.
  void release();
};

}  // namespace quindle::app
