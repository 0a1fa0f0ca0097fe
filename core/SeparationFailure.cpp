/*
 * Sorts an exception into one of four kinds of failure and picks the sentence the user reads for
 * that kind. Both public functions rely on classify(), which rethrows the exception to learn its
 * type and follows the errors wrapped inside it, so that the cause decides before the wrapper
 * does. A gated repository also hands its page out through `page`, which only the note uses. What
 * classify() cannot place becomes `other`.
 */
#include "core/SeparationFailure.h"

#include <optional>

#include "core/L10n.h"
#include "core/LS.h"
#include "models/DiarizerError.h"
#include "models/Download/DownloadError.h"
#include "models/Download/PlatformError.h"
#include "platform/foundation/http/UrlError.h"

namespace quindle::core {

namespace {

namespace http = platform::http;
using models::DownloadError;

// These codes mean that no connection came about or that it broke. For a UrlError, a code outside
// the list makes classify() answer `download`.
bool networkCode(int code) {
  switch (code) {
    case http::kTimedOut:
    case http::kCannotFindHost:
    case http::kCannotConnectToHost:
    case http::kNetworkConnectionLost:
    case http::kDNSLookupFailed:
    case http::kNotConnectedToInternet:
    case http::kSecureConnectionFailed:
      return true;
    default:
      return false;
  }
}

// The failure the error and the errors it wraps tell; nullopt when none of them is of a known kind. The
// page of a gated repository is kept in `page`.
std::optional<SeparationFailure> classify(std::exception_ptr error, std::string& page, int depth = 0) {
  // Rethrowing a null pointer is undefined, so a missing inner error has to end the search here.
  // The limit bounds the recursion: depths 0 to 8 are looked at, nine errors at the most.
  if (!error || depth > 8) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError& e) {
    switch (e.kind()) {
      case DownloadError::Case::gatedRepository:
        page = e.detail();
        return SeparationFailure::access;
      case DownloadError::Case::invalidToken:
        return SeparationFailure::access;
      case DownloadError::Case::networkDisabled:
      case DownloadError::Case::stalled:
        return SeparationFailure::network;
      default:
        // The inner error is asked first: a download error around a UrlError with kTimedOut gives
        // `network`, and `download` is left for a cause that tells nothing.
        if (auto inner = classify(e.underlying(), page, depth + 1)) return inner;
        return SeparationFailure::download;
    }
  } catch (const models::PlatformError& e) {
    // The code counts only together with its domain. `page` stays empty on this path.
    if (e.domain() == models::kHttpErrorDomain && (e.code() == 401 || e.code() == 403))
      return SeparationFailure::access;
    if (e.domain() == http::kUrlErrorDomain && networkCode(e.code())) return SeparationFailure::network;
    if (auto inner = classify(e.underlying(), page, depth + 1)) return inner;
    // An HTTP 500 with nothing known inside gives `download`. Another domain gives nullopt, so an
    // enclosing DownloadError can still answer `download`; at the outermost level it becomes
    // `other`.
    return e.domain() == models::kHttpErrorDomain || e.domain() == http::kUrlErrorDomain
               ? std::optional(SeparationFailure::download)
               : std::nullopt;
  } catch (const http::UrlError& e) {
    return networkCode(e.code()) ? SeparationFailure::network : SeparationFailure::download;
  } catch (const models::DiarizerError& e) {
    if (e.errorCase() == models::DiarizerError::Case::modelDownloadFailed) return SeparationFailure::download;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

SeparationFailure separationFailureOf(std::exception_ptr error) {
  std::string page;
  return classify(error, page).value_or(SeparationFailure::other);
}

std::string separationFailureNote(std::exception_ptr error) {
  std::string page;
  switch (classify(error, page).value_or(SeparationFailure::other)) {
    case SeparationFailure::access:
      // An invalid token or a plain 401 or 403 brings no page, so a general phrase fills %1.
      if (page.empty()) page = T(LS("der Seite der Modelle (siehe README)"));
      return T(
          LS("Die Stimmen konnten nicht auseinandergehalten werden: Die Modelle dafür sind geschützt, und der "
             "Zugang wurde verweigert. Akzeptiere ihre Bedingungen mit deinem Konto auf %1, melde dich dann "
             "einmal an (hf auth login) oder setz HF_TOKEN, oder bring die Modelle mit «quindle-import "
             "--diarizer» auf den Computer. Der Text ist vollständig, aber ohne Sprecher.",
             page));
    case SeparationFailure::network:
      return T(
          LS("Die Stimmen konnten nicht auseinandergehalten werden: Die Modelle dafür fehlen noch, und ohne "
             "Verbindung zum Netz ließen sie sich nicht laden. Verbinde den Computer mit dem Netz und klick «Neu "
             "trennen», oder bring die Modelle mit «quindle-import --diarizer» auf den Computer. Der Text ist "
             "vollständig, aber ohne Sprecher."));
    case SeparationFailure::download:
      return T(
          LS("Die Stimmen konnten nicht auseinandergehalten werden: Die Modelle dafür ließen sich nicht laden. "
             "Klick später «Neu trennen», oder bring die Modelle mit «quindle-import --diarizer» auf den "
             "Computer. Der Text ist vollständig, aber ohne Sprecher."));
    case SeparationFailure::other:
      break;
  }
  return T(
      LS("Die Stimmen konnten nicht auseinandergehalten werden: Die Trennung ist unterwegs gescheitert (das "
         "Protokoll nennt den Grund). Klick «Neu trennen», um es nochmals zu versuchen. Der Text ist "
         "vollständig, aber ohne Sprecher."));
}

}  // namespace quindle::core
