#pragma once
// The one error type of the model runtime: loading a compiled-model folder, reading its weights, or a
// prediction with unusable inputs. The message names the file, tensor or feature at fault.
#include <stdexcept>
#include <string>

namespace quindle::platform::ml {

class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quindle::platform::ml
