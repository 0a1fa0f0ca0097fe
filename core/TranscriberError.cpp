/*
 * Turns a failure case into its localised text once, at construction, so what() keeps the language
 * that was active at that moment.
 */
#include "core/TranscriberError.h"

#include <string>

#include "core/L10n.h"

namespace quindle::core {
namespace {

std::string description(TranscriberError::Case which) {
  switch (which) {
    case TranscriberError::Case::modelMissing:
      return T("Das Sprachmodell ist noch nicht geladen.");
  }
  return {};
}

}  // namespace

TranscriberError::TranscriberError(Case which) : std::runtime_error(description(which)), case_(which) {}

}  // namespace quindle::core
