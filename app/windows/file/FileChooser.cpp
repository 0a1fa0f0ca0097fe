/*
 * Builds the dialog's name filter from the model's extension list, so that list alone decides what
 * is offered.
 */
#include "app/windows/file/FileChooser.h"

#include <cctype>

#include "app/base/KeyNames.h"
#include "app/files/FileJobModel.h"

namespace quindle::app {

std::string audioFileFilter() {
  std::string patterns;
  for (const std::string_view extension : FileJobModel::acceptedExtensions) {
    std::string upper(extension);
    // The cast comes first because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!patterns.empty()) patterns += ' ';
    patterns += "*." + std::string(extension) + " *." + upper;
  }
  return KeyNames::linuxT(core::LS("Audio- und Videodateien")) + " (" + patterns + ")";
}

}  // namespace quindle::app
