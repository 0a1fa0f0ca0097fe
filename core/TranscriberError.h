// The transcriber's failure: thrown when a model is needed and none is present. what() is the text
// shown to the user, in the interface language.
#pragma once

#include <stdexcept>

namespace quindle::core {

class TranscriberError : public std::runtime_error {
 public:
  enum class Case { modelMissing };

  explicit TranscriberError(Case which);

  [[nodiscard]] Case which() const noexcept { return case_; }

  [[nodiscard]] static TranscriberError modelMissing() { return TranscriberError(Case::modelMissing); }

 private:
  Case case_;
};

}  // namespace quindle::core
