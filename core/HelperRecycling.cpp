/*
 * Swaps an oversized helper for a fresh one in a single blocking call, keeping the gate until the
 * new footprint is read.
 */
#include "core/HelperRecycling.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "core/CoreLog.h"

namespace quindle::core {

bool recycleHelperIfBig(HelperConnection& connection, AsyncGate& gate, double limitMB) {
  // Negated so that a NaN on either side means no restart.
  if (!(connection.footprintMB() > limitMB)) return false;
  AsyncGate::Guard heldGate = gate.enter();
  // From here on the decision stands, even if the footprint changed while we waited for the gate.
  const double before = connection.footprintMB();
  // Taken once the gate is held, so the logged seconds leave out the wait for it.
  const auto started = std::chrono::steady_clock::now();
  AsyncGate::Guard heldLock = connection.lock().enter();
  connection.stop();
  // Without this, a restart that gets no reply would leave the old high value and trigger another
  // restart at the next check.
  connection.setFootprintMB(0);
  std::optional<std::string> failure;
  try {
    (void)connection.requestLocked(EngineRequest::load(), {});
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "?";
  }
  heldLock.release();
  if (failure) CoreLog::write("engine: helper restart failed: " + *failure);
  const double after = connection.footprintMB();
  heldGate.release();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char line[128];
  std::snprintf(line, sizeof line, "engine: helper restarted (%.0f MB \u2192 %.0f MB, %.1fs)", before, after, seconds);
  CoreLog::write(line);
  return true;
}

}  // namespace quindle::core
