// Why the voices could not be told apart, by cause: the hub refusing the gated models (401, 403, a bad
// token), no network to download them, a download that failed otherwise, and a separation that failed on
// its own; each note names what to do and keeps the text's promise, and none carries the English words of
// the error it came from.
#include "core/SeparationFailure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/DiarizerError.h"
#include "models/Download/DownloadError.h"
#include "models/Download/PlatformError.h"
#include "platform/foundation/http/UrlError.h"
#include "tests/support/InterfaceLanguage.h"

namespace quindle::core {
namespace {

using models::DownloadError;
namespace http = platform::http;

// The notes are checked in German, the language they are written in; fixed before the first lookup.
[[maybe_unused]] const bool kGerman = testsupport::interfaceLanguage("de");

std::exception_ptr download(std::exception_ptr underlying) {
  return std::make_exception_ptr(DownloadError::downloadFailed("embedding/pytorch_model.bin", underlying));
}

TEST(SeparationFailure, EachCauseHasItsPlainNote) {
  const char* page = "https://hub.example/org/diarizer";
  struct Case {
    const char* name;
    std::exception_ptr error;
    SeparationFailure kind;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"gated, conditions not accepted (403)",
       std::make_exception_ptr(DownloadError::gatedRepository("org/diarizer", 403, page)),
       SeparationFailure::access,
       {"Zugang wurde verweigert", page, "hf auth login", "HF_TOKEN", "«quindle-import --diarizer»"}},
      {"no token (401 inside the download)",
       download(std::make_exception_ptr(models::PlatformError::http(401))),
       SeparationFailure::access,
       {"Zugang wurde verweigert", "der Seite der Modelle (siehe README)", "HF_TOKEN"}},
      {"a token with a line break",
       std::make_exception_ptr(DownloadError::invalidToken("HF_TOKEN")),
       SeparationFailure::access,
       {"Zugang wurde verweigert"}},
      {"no host",
       download(std::make_exception_ptr(
           http::UrlError(http::kCannotFindHost, "A server with the specified hostname could not be found."))),
       SeparationFailure::network,
       {"ohne Verbindung zum Netz", "«Neu trennen»", "«quindle-import --diarizer»"}},
      {"offline",
       download(std::make_exception_ptr(http::UrlError(http::kNotConnectedToInternet, "offline"))),
       SeparationFailure::network,
       {"ohne Verbindung zum Netz"}},
      {"offline mode",
       std::make_exception_ptr(DownloadError::networkDisabled("download")),
       SeparationFailure::network,
       {"ohne Verbindung zum Netz"}},
      {"a server error",
       download(std::make_exception_ptr(models::PlatformError::http(500))),
       SeparationFailure::download,
       {"ließen sich nicht laden", "«quindle-import --diarizer»"}},
      {"the diarizer's download failure",
       std::make_exception_ptr(models::DiarizerError::modelDownloadFailed()),
       SeparationFailure::download,
       {"ließen sich nicht laden"}},
      {"the separation itself",
       std::make_exception_ptr(std::runtime_error("no speech at all")),
       SeparationFailure::other,
       {"unterwegs gescheitert", "«Neu trennen»"}},
      {"nothing", nullptr, SeparationFailure::other, {"unterwegs gescheitert"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(separationFailureOf(c.error), c.kind);
    const std::string note = separationFailureNote(c.error);
    EXPECT_TRUE(note.starts_with("Die Stimmen konnten nicht auseinandergehalten werden: ")) << note;
    EXPECT_TRUE(note.ends_with("Der Text ist vollständig, aber ohne Sprecher.")) << note;
    for (const std::string& part : c.says) EXPECT_NE(note.find(part), std::string::npos) << part << " in " << note;
    for (const char* english : {"server", "hostname", "offline", "speech", "HTTP"}) {
      EXPECT_EQ(note.find(english), std::string::npos) << english << " in " << note;
    }
  }
}

}  // namespace
}  // namespace quindle::core
