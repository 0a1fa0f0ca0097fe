#include "tests/support/CommunityCheckpoint.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tests/support/ZipWriter.h"

namespace quindle::testsupport {

namespace fs = std::filesystem;

std::optional<fs::path> CommunityCheckpoint::folder(std::string& why) {
  const char* env = std::getenv("QUINDLE_TEST_DIARIZER");
  if (env == nullptr || *env == '\0') {
    why = "QUINDLE_TEST_DIARIZER is not set (the community-1 checkpoint fixture)";
    return std::nullopt;
  }
  if (!fs::is_regular_file(fs::path(env) / "config.yaml")) {
    why = std::string("QUINDLE_TEST_DIARIZER names no checkpoint folder: ") + env;
    return std::nullopt;
  }
  return fs::path(env);
}

namespace {

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void CommunityCheckpoint::install(const fs::path& fixture, const fs::path& destination, const PldaArrays& plda) {
  fs::create_directories(destination / "segmentation");
  fs::create_directories(destination / "embedding");
  fs::copy_file(fixture / "config.yaml", destination / "config.yaml", fs::copy_options::overwrite_existing);
  for (const char* f : {"segmentation/pytorch_model.bin", "embedding/pytorch_model.bin"})
    fs::copy_file(fixture / f, destination / f, fs::copy_options::overwrite_existing);
  writeFile(destination / "plda" / "plda.npz", pldaNpz(plda));
  writeFile(destination / "plda" / "xvec_transform.npz", xvecNpz(plda));
}

PldaArrays CommunityCheckpoint::randomPlda(std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto uniform = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
  };
  PldaArrays a;
  const int D = a.dim, R = a.ldaDim;
  for (int i = 0; i < D; ++i) a.mean1.push_back(0.1 * uniform());
  for (int i = 0; i < R; ++i) a.mean2.push_back(static_cast<float>(0.1 * uniform()));
  for (int i = 0; i < D * R; ++i) a.lda.push_back(static_cast<float>(uniform() / std::sqrt(D)));
  for (int i = 0; i < R; ++i) a.mu.push_back(0.1 * uniform());
  // A dominant diagonal keeps it well conditioned.
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < R; ++c) a.tr.push_back((r == c ? 1.0 : 0.0) + 0.3 * uniform() / std::sqrt(R));
  for (int i = 0; i < R; ++i) a.psi.push_back(10.0 * std::exp(-4.0 * i / R) * (1.0 + 0.01 * uniform()));
  return a;
}

std::string CommunityCheckpoint::pldaNpz(const PldaArrays& a) {
  return storedZip({{"mu.npy", npyBytes("<f8", {a.ldaDim}, a.mu)},
                    {"tr.npy", npyBytes("<f8", {a.ldaDim, a.ldaDim}, a.tr)},
                    {"psi.npy", npyBytes("<f8", {a.ldaDim}, a.psi)}});
}

std::string CommunityCheckpoint::xvecNpz(const PldaArrays& a) {
  return storedZip({{"mean1.npy", npyBytes("<f8", {a.dim}, a.mean1)},
                    {"mean2.npy", npyBytes("<f4", {a.ldaDim}, a.mean2)},
                    {"lda.npy", npyBytes("<f4", {a.dim, a.ldaDim}, a.lda)}});
}

}  // namespace quindle::testsupport
