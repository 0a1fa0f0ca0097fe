// The error our media layer throws for anything outside the program's control: a file that cannot be
// opened or decoded, a sound server that cannot be reached, a device that refuses to record. The message
// names the file or device and says what is wrong, so it can be shown to a user as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace quindle::platform::media {

class MediaError : public std::runtime_error {
 public:
  explicit MediaError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quindle::platform::media
