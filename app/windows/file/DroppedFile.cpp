#include "app/windows/file/DroppedFile.h"

#include <fstream>
#include <system_error>

#include "app/files/FileJobModel.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

using core::LS;
using core::T;

std::string notAudio(const std::string& what) {
  return T(
      LS("Diese Datei ist keine Audio- oder Videodatei (%1). Möglich sind m4a, mp3, wav, mp4 und ähnliche.", what));
}

}  // namespace

DropResult droppedFile(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return std::monostate{};
  const QUrl& first = urls.front();
  if (!first.isValid() || first.isEmpty()) return std::monostate{};
  if (!first.isLocalFile()) return DropRefused{notAudio(first.scheme().toStdString())};
  // toLocalFile() undoes the percent-encoding; the bytes on disk are the UTF-8 of the name.
  const std::filesystem::path path(first.toLocalFile().toStdString());
  if (auto problem = fileProblem(path)) return DropRefused{*problem};
  return path;
}

std::optional<std::string> fileProblem(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return T(LS("Die Datei ist nicht mehr da: %1", name));
  if (std::filesystem::is_directory(status)) return notAudio(T(LS("Ordner")));
  // A pipe or a device would keep the reader waiting for data that may never come.
  if (!std::filesystem::is_regular_file(status)) {
    return T(LS("Das ist keine gewöhnliche Datei (eine Pipe oder ein Gerät): %1", name));
  }
  const std::string extension = file.has_extension() ? file.extension().string().substr(1) : std::string();
  // The model names a file of another kind itself.
  std::string lower = extension;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool accepted = false;
  for (const auto known : FileJobModel::acceptedExtensions) accepted = accepted || known == lower;
  if (!accepted) return std::nullopt;
  if (!std::ifstream(file, std::ios::binary).is_open()) return T(LS("Die Datei lässt sich nicht lesen: %1", name));
  if (std::filesystem::file_size(file, ec) == 0 || ec) return T(LS("Die Datei ist leer: %1", name));
  return std::nullopt;
}

}  // namespace quindle::app
