#include "models/Repo.h"

namespace quindle::models {
namespace {

constexpr const char* kOwner = "Pemberlyn";

std::string removeAll(std::string text, std::string_view piece) {
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
  return text;
}

}  // namespace

const Repo Repo::diarizer{Repo::Row::diarizer};

std::optional<Repo> Repo::fromRawValue(std::string_view text) {
  for (const Repo& r : allCases()) {
    if (r.rawValue() == text) return r;
  }
  return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
  static const std::vector<Repo> rows{Repo(Row::diarizer)};
  return rows;
}

std::string Repo::name() const {
  switch (row_) {
    case Row::diarizer:
      return "speaker-diarization-coreml";
  }
  return {};
}

std::string Repo::rawValue() const { return std::string(kOwner) + "/" + name(); }

std::string Repo::remotePath() const { return std::string(kOwner) + "/" + name(); }

std::optional<std::string> Repo::subPath() const { return std::nullopt; }

std::string Repo::folderName() const { return removeAll(name(), "-coreml"); }

std::string Repo::revision() const {
  switch (row_) {
    case Row::diarizer:
      return "3b7e91c04d5a2f68e0c1b9a47d3e6f2058ac19d7";
  }
  return "main";
}

namespace ModelNames {

const std::set<std::string>& OfflineDiarizer::requiredModels() {
  static const std::set<std::string> names{segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters};
  return names;
}

const std::set<std::string>& Diarizer::requiredModels() {
  static const std::set<std::string> names{segmentationFile, embeddingFile};
  return names;
}

std::set<std::string> getRequiredModelNames(const Repo& repo, const std::optional<std::string>& variant) {
  if (repo == Repo::diarizer) {
    if (variant && *variant == "offline") return OfflineDiarizer::requiredModels();
    return Diarizer::requiredModels();
  }
  return {};
}

}  // namespace ModelNames
}  // namespace quindle::models
