#pragma once
// The head of a response as the server sends it, line by line: a status line starts a head, header
// fields add to it, and the blank line ends it. An interim answer (1xx) and a redirect that will be
// followed end without being delivered; the next status line starts afresh. Plain data: no transfer.
#include <string_view>

#include "platform/foundation/http/Message.h"

namespace quindle::platform::http {

class ResponseHead {
 public:
  // Takes one line of the head, its line break on it or not. True when that line ended a head the caller
  // is to deliver (response() holds it).
  [[nodiscard]] bool take(std::string_view line);
  // True once a status line has been read and its head not yet ended by an interim answer.
  [[nodiscard]] bool haveStatus() const { return haveStatus_; }
  [[nodiscard]] Response& response() { return current_; }
  [[nodiscard]] const Response& response() const { return current_; }

 private:
  Response current_;
  bool haveStatus_ = false;
};

}  // namespace quindle::platform::http
