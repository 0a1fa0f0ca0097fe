// Restarting an engine helper that has grown too large. Runs after a timed transcription; the
// transcriber passes its engine gate, so that no engine call starts while the helper is replaced.
// Lock order: `gate` first, then the connection's lock.
#pragma once

#include "core/AsyncGate.h"
#include "core/HelperConnection.h"

namespace quindle::core {

// When the connection's last footprint is strictly greater than `limitMB`: under `gate` and the
// connection's lock, stops the helper, sets the footprint to 0 and sends "load" to a fresh helper, then
// logs "engine: helper restarted (<before> MB → <after> MB, <seconds>s)". A failed restart is logged
// ("engine: helper restart failed: ...") and goes no further. Returns whether a restart was made.
bool recycleHelperIfBig(HelperConnection& connection, AsyncGate& gate,
                        double limitMB = HelperConnection::restartAboveMB());

}  // namespace quindle::core
