#include "core/EngineHelperError.h"

#include <utility>

namespace quindle::core {

EngineHelperError EngineHelperError::failed(std::string text) { return EngineHelperError(Kind::failed, text); }

EngineHelperError EngineHelperError::closed() {
  return EngineHelperError(Kind::closed, "Die Umwandlung wurde unterbrochen (Hilfsprozess beendet).");
}

}  // namespace quindle::core
