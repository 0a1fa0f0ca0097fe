// The separation notes in an English interface, by cause: each is the English sentence of its cause (the
// German one said in English, never German words or another cause's advice), the page of the gated models
// filled in; and every shipped language has an entry for each note.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/L10n.h"
#include "core/SeparationFailure.h"
#include "core/TranslationTable.h"
#include "models/DiarizerError.h"
#include "models/Download/DownloadError.h"
#include "models/Download/PlatformError.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/http/UrlError.h"
#include "tests/support/InterfaceLanguage.h"

namespace quindle::core {
namespace {

using models::DownloadError;
namespace http = platform::http;

// Fixed before the first lookup of this process.
[[maybe_unused]] const bool kEnglish = testsupport::interfaceLanguage("en");

// Wraps a cause the way a failed download carries it. The cases below put a 401, a missing host
// and a 500 into the same wrapper and expect three different notes, so the outer error alone
// cannot decide.
std::exception_ptr download(std::exception_ptr underlying) {
  return std::make_exception_ptr(DownloadError::downloadFailed("embedding/pytorch_model.bin", underlying));
}

// Has the placeholder %1 for the page and is compared only after withPage() has filled it. These
// constants are whole sentences checked for equality, so a changed word or quotation mark in the
// English table has to be changed here too.
const char* const kAccess =
    "The voices could not be told apart: the models for this are gated, and access was refused. Accept their "
    "conditions with your account on %1, then log in once (hf auth login) or set HF_TOKEN, or bring the models "
    "onto the computer with “quindle-import --diarizer”. The text is complete, but without speakers.";
// Expected both for a host that cannot be found and for offline mode, where the download is
// refused without a cause inside.
const char* const kNetwork =
    "The voices could not be told apart: the models for this are still missing, and without a network connection "
    "they could not be downloaded. Connect the computer to the network and click “Separate again”, or bring the "
    "models onto the computer with “quindle-import --diarizer”. The text is complete, but without speakers.";
// For downloads that failed for a reason other than access or network, such as a 500 from the
// server.
const char* const kDownload =
    "The voices could not be told apart: the models for this could not be downloaded. Click “Separate again” "
    "later, or bring the models onto the computer with “quindle-import --diarizer”. The text is complete, but "
    "without speakers.";
// The only one of the four that does not suggest importing the models, since here the failure came
// from the separation and not from fetching them.
const char* const kOther =
    "The voices could not be told apart: the separation failed along the way (the log names the reason). Click "
    "“Separate again” to try once more. The text is complete, but without speakers.";

// Uses the same L10n::fill as the interface texts, so the expected note has its page at the place
// where the English sentence puts %1.
std::string withPage(const char* note, const std::string& page) { return L10n::fill(note, {page}); }

TEST(SeparationFailureEnglish, EachCauseSaysItsNoteInEnglish) {
  // Stops the test at once if another language is active; otherwise each case would fail with a
  // long difference that hides the real reason.
  ASSERT_EQ(L10n::current(), "en");
  // Only the 403 case carries this address. The 401 brings no page along, so its note falls back
  // to the words about the README, which must be in English as well.
  const std::string page = "https://hub.example/org/diarizer";
  struct Case {
    const char* name;
    // An exception_ptr lets one table hold errors of unrelated types without throwing them.
    std::exception_ptr error;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"gated, conditions not accepted (403)",
       std::make_exception_ptr(DownloadError::gatedRepository("org/diarizer", 403, page)), withPage(kAccess, page)},
      {"no token (401 inside the download)", download(std::make_exception_ptr(models::PlatformError::http(401))),
       withPage(kAccess, "the models’ page (see the README)")},
      {"no host",
       download(std::make_exception_ptr(
           http::UrlError(http::kCannotFindHost, "A server with the specified hostname could not be found."))),
       kNetwork},
      {"offline mode", std::make_exception_ptr(DownloadError::networkDisabled("download")), kNetwork},
      {"a server error", download(std::make_exception_ptr(models::PlatformError::http(500))), kDownload},
      {"the diarizer's download failure", std::make_exception_ptr(models::DiarizerError::modelDownloadFailed()),
       kDownload},
      {"the separation itself", std::make_exception_ptr(std::runtime_error("no speech at all")), kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Equality, not a search for parts: leftover German words or a second cause's advice would
    // show up as a difference.
    EXPECT_EQ(separationFailureNote(c.error), c.note);
  }
}

// The German notes are the keys: a language without one shows the German sentence inside its interface.
TEST(SeparationFailureEnglish, EveryShippedLanguageHasEveryNote) {
  // The four notes and the words that stand in for an unknown page. They serve as lookup keys, so
  // they have to match the keys in the language files character for character, including the «»
  // quotation marks.
  const char* const notes[] = {
      "Die Stimmen konnten nicht auseinandergehalten werden: Die Modelle dafür sind geschützt, und der Zugang wurde "
      "verweigert. Akzeptiere ihre Bedingungen mit deinem Konto auf %1, melde dich dann einmal an (hf auth login) "
      "oder setz HF_TOKEN, oder bring die Modelle mit «quindle-import --diarizer» auf den Computer. Der Text ist "
      "vollständig, aber ohne Sprecher.",
      "Die Stimmen konnten nicht auseinandergehalten werden: Die Modelle dafür fehlen noch, und ohne Verbindung zum "
      "Netz ließen sie sich nicht laden. Verbinde den Computer mit dem Netz und klick «Neu trennen», oder bring die "
      "Modelle mit «quindle-import --diarizer» auf den Computer. Der Text ist vollständig, aber ohne Sprecher.",
      "Die Stimmen konnten nicht auseinandergehalten werden: Die Modelle dafür ließen sich nicht laden. Klick später "
      "«Neu trennen», oder bring die Modelle mit «quindle-import --diarizer» auf den Computer. Der Text ist "
      "vollständig, aber ohne Sprecher.",
      "Die Stimmen konnten nicht auseinandergehalten werden: Die Trennung ist unterwegs gescheitert (das Protokoll "
      "nennt den Grund). Klick «Neu trennen», um es nochmals zu versuchen. Der Text ist vollständig, aber ohne "
      "Sprecher.",
      "der Seite der Modelle (siehe README)",
  };
  const auto resources = platform::bundle::resourcesDir();
  // The pointer is dereferenced for each language below, so the test ends here if the resources
  // folder was not found.
  ASSERT_TRUE(resources);
  for (const auto& language : L10n::languages()) {
    // German is the language of the keys themselves, and the last check in the loop would fail for
    // a text equal to its key.
    if (language.code == "de") continue;
    SCOPED_TRACE(language.code);
    // Reads the language file directly instead of going through L10n, which would show the German
    // sentence for a missing entry and hide the gap.
    const auto table = TranslationTable::load(*resources / "l10n" / (language.code + ".json"));
    for (const std::string note : notes) {
      const std::string* translated = table.find(note);
      if (!translated) {
        // Records the gap and goes on, so that one run lists all missing entries of all languages;
        // the continue keeps the null pointer from being used below.
        ADD_FAILURE() << "no entry for «" << note << "»";
        continue;
      }
      // The page of the models is filled into the access note in every language.
      EXPECT_EQ(translated->find("%1") != std::string::npos, note.find("%1") != std::string::npos) << *translated;
      // An entry that merely repeats the German sentence would pass the lookup but still show
      // German to the user.
      EXPECT_NE(*translated, note);
    }
  }
}

}  // namespace
}  // namespace quindle::core
