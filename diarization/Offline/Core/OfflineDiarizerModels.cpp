/*
 * Assembles the complete model set for an offline run: four networks and the PLDA psi vector. load
 * fetches the networks in two groups, since one hub call applies a single compute-unit choice to
 * all its models, then reads psi from a JSON file in the same directory. take and the psi
 * functions throw when a part is absent, so a set that load returns has every part filled. Psi
 * travels from Base64 text to bytes, then to 32-bit floats, then to doubles.
 */
#include "diarization/Offline/Core/OfflineDiarizerModels.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "models/AppLogger.h"
#include "models/Download/ModelCache.h"
#include "models/Download/ModelLoading.h"
#include "models/Repo.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"

namespace quindle::diarization {

namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

// Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
// order of other static objects.
const models::AppLogger& modelsLogger() {
  static const models::AppLogger l("OfflineDiarizerModels");
  return l;
}

// Standard Base64; characters outside the alphabet (line breaks) are skipped, "=" ends the text.
std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text) {
  // Maps a symbol to its 6-bit value, or -1 for a character the loop below should skip.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0, symbols = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) continue;
    // Only the lowest `bits` bits are still pending; older ones have been output and may shift out
    // of the top unnoticed.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    ++symbols;
    // One byte per symbol is enough: at most 6 bits are left over, so the count never exceeds 12.
    // For "TWFu" it runs 6, 12 to 4, 10 to 2, 8 to 0, giving the three bytes of "Man".
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  if (symbols % 4 == 1) return std::nullopt;  // a lone symbol cannot end a Base64 text
  // Leftover bits are padding and are dropped: two symbols in the last group leave 4 bits, three
  // leave 2. Empty text gives an empty vector, not nullopt, so the caller has to check the size.
  return out;
}

// Fixes the repository, the "offline" variant and the default download settings, so that the
// groups differ only in file names and compute units.
models::ModelHub::LoadedModels loadGroup(const std::vector<std::string>& names, const fs::path& directory,
                                         ComputeUnits units, const models::ProgressHandler& progress,
                                         const models::FileDownloader::Control& control) {
  return models::ModelHub::loadModels(models::Repo::diarizer, names, directory, units, "offline",
                                      models::DownloadConfig::defaults(), progress, control);
}

// Treats a missing entry and a null model alike. The returned shared pointer keeps the network
// alive after the group map is gone; name serves only the error text.
std::shared_ptr<const platform::ml::Model> take(const models::ModelHub::LoadedModels& loaded, const std::string& file,
                                                const char* name) {
  const auto it = loaded.find(file);
  if (it == loaded.end() || !it->second) throw OfflineDiarizationError::modelNotLoaded(name);
  return it->second;
}

}  // namespace

const char* OfflineDiarizerModels::computeUnitsName(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpuOnly:
      return ".cpuOnly";
    case ComputeUnits::cpuAndGPU:
      return ".cpuAndGPU";
    case ComputeUnits::all:
      return ".all";
    case ComputeUnits::cpuAndNeuralEngine:
      return ".cpuAndNeuralEngine";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer.
  return ".unknown";
}

fs::path OfflineDiarizerModels::defaultModelsDirectory() {
  return models::MLModelConfigurationUtils::defaultModelsDirectory();
}

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  const std::optional<platform::ml::ModelConfiguration>& configuration,
                                                  const models::ProgressHandler& progressHandler,
                                                  const models::FileDownloader::Control& control) {
  const fs::path dir = directory.value_or(defaultModelsDirectory());
  modelsLogger().info("Loading offline diarization models from " + dir.string());
  const auto start = std::chrono::steady_clock::now();
  // The compute units are the only part of the configuration used here; without one, all units are
  // allowed.
  const ComputeUnits units = configuration ? configuration->computeUnits : ComputeUnits::all;
  OfflineDiarizerModels m;
  {
    // These three networks follow the caller's choice of units. The group map lives only inside
    // this block, by whose end take has copied the pointers out.
    const auto group = loadGroup(
        {models::ModelNames::OfflineDiarizer::segmentationFile, models::ModelNames::OfflineDiarizer::embeddingFile,
         models::ModelNames::OfflineDiarizer::pldaRhoFile},
        dir, units, progressHandler, control);
    m.segmentationModel = take(group, models::ModelNames::OfflineDiarizer::segmentationFile, "Segmentation");
    m.embeddingModel = take(group, models::ModelNames::OfflineDiarizer::embeddingFile, "Embedding");
    m.pldaRhoModel = take(group, models::ModelNames::OfflineDiarizer::pldaRhoFile, "PldaRho");
  }
  {
    // Pinned to the CPU whatever the configuration asks for, which is why it needs a second hub
    // call. The same progress handler is passed again, so it must cope with two loads in a row.
    const auto group = loadGroup({models::ModelNames::OfflineDiarizer::fbankFile}, dir, ComputeUnits::cpuOnly,
                                 progressHandler, control);
    m.fbankModel = take(group, models::ModelNames::OfflineDiarizer::fbankFile, "FBank");
  }
  m.pldaPsi = loadPLDAPsi(dir);
  // Spans everything since the start, including hub loading and the psi file, not compilation
  // alone.
  m.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", m.compilationDuration);
  modelsLogger().info(std::string("Offline diarization models ready (compile: ") + seconds +
                      "s, computeUnits: segmentation/embedding/plda=" + computeUnitsName(units) +
                      ", fbank=" + computeUnitsName(ComputeUnits::cpuOnly) + ")");
  return m;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
  // Tried in order and the first hit wins, so a file directly in the directory takes precedence
  // over one in a repository subfolder.
  const char* candidates[] = {"plda-parameters.json", "speaker-diarization/plda-parameters.json",
                              "speaker-diarization-coreml/plda-parameters.json",
                              "speaker-diarization-offline/plda-parameters.json"};
  std::optional<fs::path> found;
  for (const char* c : candidates) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(directory / c, ec))) {
      found = directory / c;
      break;
    }
  }
  if (!found)
    throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
  return parsePLDAPsi(platform::files::readFile(*found));
}

// Expects the nesting tensors, psi, data_base64, with the last a string. Each level is checked
// before the next lookup, because find on a value that is not an object, or use of an end
// iterator, would be invalid.
std::vector<double> OfflineDiarizerModels::parsePLDAPsi(const std::string& text) {
  const platform::json::Value root = platform::json::parse(text);
  // Builds the error without throwing it, so every check reads as an explicit throw.
  const auto fail = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
  if (!root.is_object()) throw fail();
  const auto tensors = root.find("tensors");
  if (tensors == root.end() || !tensors->is_object()) throw fail();
  const auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw fail();
  const auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw fail();
  const auto bytes = decodeBase64(data->get<std::string>());
  if (!bytes) throw fail();
  // Four bytes make one float, so anything shorter holds no value at all; the returned vector
  // therefore has at least one element.
  if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  std::vector<double> values;
  // Stops at the last whole float: 10 bytes give two values and the final 2 bytes are ignored.
  for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
    // Assembled byte by byte as little-endian, so the result does not depend on the host's byte
    // order. The text "AACAPw==" decodes to 00 00 80 3F, which becomes 0x3F800000, the float 1.0.
    const std::uint32_t bits =
        static_cast<std::uint32_t>((*bytes)[i]) | (static_cast<std::uint32_t>((*bytes)[i + 1]) << 8) |
        (static_cast<std::uint32_t>((*bytes)[i + 2]) << 16) | (static_cast<std::uint32_t>((*bytes)[i + 3]) << 24);
    float f;
    // Copies the bit pattern, since reading the integer through a float pointer would break the
    // aliasing rules.
    std::memcpy(&f, &bits, 4);
    values.push_back(f);
  }
  return values;
}

}  // namespace quindle::diarization
