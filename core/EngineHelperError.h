// The error of the engine helper channel, raised at both ends: `failed` when the helper answered with
// ok false (carrying its text), `closed` when a read met the end of the pipe or the pipe is missing.
#pragma once

#include <stdexcept>
#include <string>

namespace quindle::core {

class EngineHelperError : public std::runtime_error {
 public:
  enum class Kind { failed, closed };

  // what() is `text` itself.
  [[nodiscard]] static EngineHelperError failed(std::string text);
  // what() is the localised "Die Umwandlung wurde unterbrochen (Hilfsprozess beendet)."
  [[nodiscard]] static EngineHelperError closed();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }

 private:
  EngineHelperError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

}  // namespace quindle::core
