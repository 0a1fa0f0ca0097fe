#include "models/Repo.h"

namespace quindle::models {
namespace {

// The diarizer's models are imported on this machine from the public community-1 checkpoint.
constexpr const char* kDiarizerOwner = "pyannote";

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
      return "speaker-diarization-community-1";
  }
  return {};
}

std::string Repo::rawValue() const { return std::string(kDiarizerOwner) + "/" + name(); }

std::string Repo::remotePath() const { return std::string(kDiarizerOwner) + "/" + name(); }

std::optional<std::string> Repo::subPath() const { return std::nullopt; }

// The imported models keep the folder the diarizer has always loaded from.
std::string Repo::folderName() const { return "speaker-diarization"; }

std::string Repo::revision() const {
  switch (row_) {
    case Row::diarizer:
      return "3533c8cf8e369892e6b79ff1bf80f7b0286a54ee";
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
