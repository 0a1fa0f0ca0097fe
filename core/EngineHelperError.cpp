/*
 * Builds both errors through the private constructor; the closed text is localised when the error
 * is made, not when it is shown.
 */
#include "core/EngineHelperError.h"

#include <utility>

#include "core/L10n.h"

namespace quindle::core {

EngineHelperError EngineHelperError::failed(std::string text) { return EngineHelperError(Kind::failed, text); }

EngineHelperError EngineHelperError::closed() {
  return EngineHelperError(Kind::closed, T(LS("Die Umwandlung wurde unterbrochen (Hilfsprozess beendet).")));
}

}  // namespace quindle::core
