#pragma once
// The model repositories the package can fetch from the hub, and the files each must hold.
// Pure data; safe from any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::models {

class Repo {
 public:
  static const Repo diarizer;

  // The row whose raw value equals text exactly; none when no row has it.
  static std::optional<Repo> fromRawValue(std::string_view text);
  static const std::vector<Repo>& allCases();

  [[nodiscard]] std::string name() const;
  [[nodiscard]] std::string rawValue() const;
  [[nodiscard]] std::string remotePath() const;
  [[nodiscard]] std::optional<std::string> subPath() const;
  [[nodiscard]] std::string folderName() const;
  [[nodiscard]] std::string revision() const;

  bool operator==(const Repo&) const = default;

 private:
  enum class Row { diarizer };
  explicit constexpr Repo(Row row) : row_(row) {}
  Row row_;
};

namespace ModelNames {

namespace OfflineDiarizer {
inline constexpr const char* segmentation = "Segmentation";
inline constexpr const char* fbank = "FBank";
inline constexpr const char* embedding = "Embedding";
inline constexpr const char* pldaRho = "PldaRho";
inline constexpr const char* segmentationFile = "Segmentation.mlmodelc";
inline constexpr const char* fbankFile = "FBank.mlmodelc";
inline constexpr const char* embeddingFile = "Embedding.mlmodelc";
inline constexpr const char* pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr const char* pldaParameters = "plda-parameters.json";
inline constexpr const char* segmentationPath = segmentationFile;
inline constexpr const char* fbankPath = fbankFile;
inline constexpr const char* embeddingPath = embeddingFile;
inline constexpr const char* pldaRhoPath = pldaRhoFile;
const std::set<std::string>& requiredModels();
}  // namespace OfflineDiarizer

namespace Diarizer {
inline constexpr const char* segmentationFile = "stream_segmentation.mlmodelc";
inline constexpr const char* embeddingFile = "stream_embedding.mlmodelc";
const std::set<std::string>& requiredModels();
}  // namespace Diarizer

// The names that must exist in the repository's cache folder for a complete model set.
std::set<std::string> getRequiredModelNames(const Repo& repo, const std::optional<std::string>& variant);

}  // namespace ModelNames

}  // namespace quindle::models

template <>
struct std::hash<quindle::models::Repo> {
  size_t operator()(const quindle::models::Repo& r) const noexcept { return std::hash<std::string>()(r.rawValue()); }
};
