#include "app/model/StorageProblem.h"

#include <cerrno>

#include "core/L10n.h"

namespace quindle::app {

bool noSpace(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
  // A full quota and the file size limit stop a write as a full disk does, and the user can act alike.
  return error.value() == ENOSPC || error.value() == EDQUOT || error.value() == EFBIG;
}

std::string recordingProblem(const std::error_code& error) {
  if (noSpace(error)) return core::T("Kein Speicherplatz: die Aufnahme konnte nicht gesichert werden");
  return core::T("Aufnahmen werden nicht gesichert: der Ordner „Aufnahmen“ ist nicht beschreibbar");
}

}  // namespace quindle::app
