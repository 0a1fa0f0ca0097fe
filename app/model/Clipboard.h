// The clipboard as the dictation model sees it: one text put there for the user to paste. QtClipboard is
// the desktop's; tests use a plain one. Main thread only.
#pragma once

#include <string>

namespace quindle::app {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces what the clipboard holds with the text, as plain text.
  virtual void setText(const std::string& text) = 0;
  [[nodiscard]] virtual std::string text() const = 0;

 protected:
  Clipboard() = default;
  Clipboard(const Clipboard&) = default;
  Clipboard& operator=(const Clipboard&) = default;
};

}  // namespace quindle::app
